// Scrub and export: the save panel, the same-path refusal, the run on the coordinator with its
// progress relay, cancellation and outcome.

#include <QLocale>
#include <QPointer>

#include <utility>

#include "App/ErrorDescription.h"
#include "App/MainThreadDispatch.h"
#include "App/WorkbenchViewModel.h"

namespace veilbrook {

namespace {

// The input's name without its last extension, "_scrubbed." and the format's extension.
std::string suggestedOutputName(const std::filesystem::path& input, DumpFormat format) {
    std::string name = input.filename().stem().string();
    name += "_scrubbed.";
    name += defaultOutputExtension(format);
    return name;
}

// Absolute and without "." and ".." components; links are not followed.
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    return absolute.lexically_normal();
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const VeilbrookError& e) {
        return e.kind() == VeilbrookError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

std::string scrubbedToast(const ScrubAuditSummary& audit) {
    std::string text = "Scrubbed ";
    text += QLocale().toString(static_cast<qlonglong>(audit.rowsProcessed)).toStdString();
    text += " rows · ";
    text += std::to_string(audit.residualLeaksFound);
    text += " residual leaks";
    return text;
}

}  // namespace

void WorkbenchViewModel::startScrubAndExport() {
    if (!inspection_) return;
    const DumpInspectionResult insp = *inspection_;
    setErrorBanner(std::nullopt);

    PlatformServices::SavePanelRequest request;
    request.title = "Export Scrubbed Dump";
    request.message = "Veilbrook writes a brand-new scrubbed copy and never mutates your original file.";
    request.suggestedFileName = suggestedOutputName(insp.filePath, insp.format);
    const std::filesystem::path folder = insp.filePath.parent_path();
    if (!folder.empty()) request.startingFolder = folder;
    const std::optional<std::filesystem::path> chosen = platform_.runSavePanel(request);
    if (!chosen) return;

    if (standardized(*chosen) == standardized(insp.filePath)) {
        setErrorBanner(VeilbrookError::outputMatchesInput().what());
        return;
    }
    executeScrub(insp, *chosen);
}

void WorkbenchViewModel::executeScrub(DumpInspectionResult inspection, std::filesystem::path outputPath) {
    if (activeScrubTask_) activeScrubTask_->request_stop();
    setIsScrubbing(true);
    ScrubProgress first;
    first.totalBytes = inspection.fileSizeBytes;
    first.currentTable = "Initializing stream…";
    setScrubProgress(std::move(first));

    // The run works on copies: edits made from here on do not reach it.
    std::vector<TableSchema> tables = tables_;
    std::string salt = salt_;
    std::stop_source run;
    std::stop_token stopToken = run.get_token();
    activeScrubTask_ = std::move(run);

    // The task holds the view model weakly until it starts; gone by then, it does nothing.
    postToMainThread([self = QPointer<WorkbenchViewModel>(this), inspection = std::move(inspection),
                      tables = std::move(tables), salt = std::move(salt), outputPath = std::move(outputPath),
                      stopToken]() mutable {
        if (self.isNull()) return;
        self->runScrub(std::move(inspection), std::move(tables), std::move(salt), std::move(outputPath), stopToken);
    });
}

void WorkbenchViewModel::runScrub(DumpInspectionResult inspection, std::vector<TableSchema> tables, std::string salt,
                                  std::filesystem::path outputPath, std::stop_token stopToken) {
    const QPointer<WorkbenchViewModel> self(this);
    // Called on the coordinator's thread: every report becomes one queued call, none is merged
    // or dropped, and the engine never waits for the main thread.
    ScrubProgressCallback onProgress = [self](const ScrubProgress& progress) {
        postToMainThread([self, progress] {
            if (!self.isNull()) self->setScrubProgress(progress);
        });
    };
    coordinator_->scrub(std::move(inspection), std::move(tables), std::move(salt), std::move(outputPath),
                        std::move(onProgress), std::move(stopToken),
                        [self](VeilbrookCoordinator::Outcome<ScrubAuditSummary> outcome) {
                            postToMainThread([self, outcome = std::move(outcome)]() mutable {
                                if (!self.isNull()) self->finishScrub(std::move(outcome));
                            });
                        });
}

void WorkbenchViewModel::finishScrub(VeilbrookCoordinator::Outcome<ScrubAuditSummary> outcome) {
    setIsScrubbing(false);
    setScrubProgress(std::nullopt);
    if (outcome.value) {
        const std::string toast = scrubbedToast(*outcome.value);
        setLastAudit(std::move(outcome.value));
        setBottomTab(BottomTab::audit);
        showToast(toast);
    } else if (isCancellation(outcome.error)) {
        showToast("Scrub cancelled");
    } else {
        setErrorBanner(localizedDescription(outcome.error));
    }
}

}  // namespace veilbrook
