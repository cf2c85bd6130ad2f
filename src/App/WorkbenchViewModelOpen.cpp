// Opening dumps and demos: the open panel, inspection on the coordinator and demo generation on
// a pool thread.

#include <QPointer>
#include <QThreadPool>

#include <charconv>
#include <utility>

#include "App/ErrorDescription.h"
#include "App/MainThreadDispatch.h"
#include "App/WorkbenchViewModel.h"

namespace veilbrook {

namespace {

// Shown when inspection succeeded but its table list is empty; a failed inspection shows its own
// error instead.
constexpr std::string_view noTablesBanner = "No COPY, INSERT, SQLite tables, or CSV columns were found in this file.";

// "%.2f" with a full stop whatever the process locale.
std::string twoDecimals(double value) {
    char buffer[64];
    // Fixed notation of a huge double can need over 300 characters; what does not fit in the
    // buffer reports an error and becomes "0.00". An ordinary value such as 0.1234 gives "0.12".
    // No terminating zero is written, so the string is built up to the returned end.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (error != std::errc{}) return "0.00";
    return std::string(buffer, end);
}

std::string loadedToast(const DumpInspectionResult& result) {
    std::string text = "Loaded ";
    text += displayName(result.format);
    text += " · ";
    text += std::to_string(result.tables.size());
    text += " table(s) in ";
    text += twoDecimals(result.scanDurationSeconds);
    text += "s";
    return text;
}

}  // namespace

void WorkbenchViewModel::presentOpenPanel() {
    PlatformServices::OpenPanelRequest request;
    request.title = "Open Database Dump";
    request.message =
        "Select a PostgreSQL (.sql), MySQL (.sql), SQLite (.sqlite/.db), or CSV/TSV file. "
        "Original files are never modified.";
    request.allowedExtensions = {"sql", "dump", "sqlite", "sqlite3", "db", "csv", "tsv", "txt"};
    request.allowsMultipleSelection = false;
    const std::optional<std::filesystem::path> chosen = platform_.runOpenPanel(request);
    // A dismissed panel leaves the current dump, banner and toast as they were.
    if (chosen) openFile(*chosen);
}

// Clears only messages, the audit and the tab. The previous inspection and tables stay until
// finishOpen has a result, so a failed open leaves them on display.
void WorkbenchViewModel::openFile(const std::filesystem::path& path) {
    setErrorBanner(std::nullopt);
    setToastMessage(std::nullopt);
    setLastAudit(std::nullopt);
    setBottomTab(BottomTab::liveDiff);
    // The old access is given up before the new one is requested, so at most one path is held. A
    // refused request stores no path, and nothing is released for it later.
    if (securityScopedPath_) platform_.stopAccessingSecurityScopedResource(*securityScopedPath_);
    securityScopedPath_ = platform_.startAccessingSecurityScopedResource(path)
                             ? std::optional<std::filesystem::path>(path)
                             : std::nullopt;
    setIsInspecting(true);

    // The open task starts on a later turn of the event loop, in the order tasks were made.
    postToMainThread([self = QPointer<WorkbenchViewModel>(this), path] {
        if (self.isNull()) return;
        // QPointer does not keep its object alive for another thread, so self is tested and used
        // only on the main thread; the coordinator's callback merely passes it along.
        self->coordinator_->inspect(path, [self](VeilbrookCoordinator::Outcome<DumpInspectionResult> outcome) {
            // On the coordinator's thread: only hand the outcome back.
            postToMainThread([self, outcome = std::move(outcome)]() mutable {
                if (!self.isNull()) self->finishOpen(std::move(outcome));
            });
        });
    });
}

void WorkbenchViewModel::finishOpen(VeilbrookCoordinator::Outcome<DumpInspectionResult> outcome) {
    if (!outcome.value) {
        setIsInspecting(false);
        setErrorBanner(localizedDescription(outcome.error));
        return;
    }
    DumpInspectionResult& result = *outcome.value;
    // Copied because the result is about to move into inspection_. Rule edits then change tables_
    // only, and inspection_ keeps the tables as inspected.
    std::vector<TableSchema> tables = result.tables;
    std::optional<std::string> firstName =
        tables.empty() ? std::nullopt : std::optional<std::string>(tables.front().name);
    const bool foundTables = !tables.empty();
    // Built now, since the result is moved from just below.
    const std::string toast = foundTables ? loadedToast(result) : std::string();

    // A slot on tablesChanged still sees the previous selected name; selectedTableIndex copes by
    // falling back to the first table until the next line sets the new one. The inspecting flag
    // drops only once all three are in place.
    setInspection(std::move(result));
    setTables(std::move(tables));
    setSelectedTableName(std::move(firstName));
    setIsInspecting(false);
    if (foundTables) {
        showToast(toast);
    } else {
        // A file without tables still becomes the current inspection, with no selected table and a
        // banner in place of the toast.
        setErrorBanner(std::string(noTablesBanner));
    }
}

void WorkbenchViewModel::loadDemo(DemoDumpGenerator::DemoKind kind) {
    setErrorBanner(std::nullopt);
    setIsInspecting(true);

    // Writing the demo may take a moment (the SQLite demo builds a database), so it runs off the
    // main thread and only its outcome comes back.
    QThreadPool::globalInstance()->start([self = QPointer<WorkbenchViewModel>(this), kind] {
        std::optional<std::filesystem::path> demoFile;
        std::exception_ptr error;
        // An exception must not escape into the thread pool, so it is carried to the main thread
        // as a pointer and described there.
        try {
            demoFile = DemoDumpGenerator::generate(kind);
        } catch (...) {
            error = std::current_exception();
        }
        postToMainThread([self, demoFile = std::move(demoFile), error] {
            if (!self.isNull()) self->finishDemo(demoFile, error);
        });
    });
}

void WorkbenchViewModel::finishDemo(std::optional<std::filesystem::path> demoFile, const std::exception_ptr& error) {
    if (demoFile) {
        // The inspecting flag set by loadDemo stays up without a gap: openFile sets it to true
        // again, which emits nothing, and finishOpen lowers it.
        openFile(*demoFile);
        return;
    }
    setIsInspecting(false);
    setErrorBanner(localizedDescription(error));
}

}  // namespace veilbrook
