// Main-thread time of the workbench's interactions on generated schemas of growing size (open,
// preset, rule edit, bulk actions, salt, filter, table selection, recipe import): the
// whole window is built offscreen, each interaction is made through the view model as the
// controls make it, and the event loop is run until it is idle again (layout and painting
// included). Reports, per schema, the total main-thread time of each interaction and its
// longest single slice, which is what the user sees as a freeze.
//
// Usage: veilbrook_gui_bench [TABLES...]   (default 10 300 1000; 20 columns each)

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/PlatformServices.h"
#include "App/WorkbenchViewModel.h"
#include "Models/ScrubRecipe.h"
#include "SchemaDumpGenerator.h"
#include "Views/VeilbrookApp.h"
#include "Views/WorkbenchView.h"

namespace {

using namespace veilbrook;

constexpr std::size_t columnsPerTable = 20;
constexpr std::size_t rowsPerTable = 5;

// Panels answer from a queue; every other service does nothing.
class BenchPlatform final : public PlatformServices {
public:
    std::deque<std::filesystem::path> openAnswers;

    std::optional<std::filesystem::path> runOpenPanel(const OpenPanelRequest&) override {
        if (openAnswers.empty()) return std::nullopt;
        std::filesystem::path answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest&) override { return std::nullopt; }
    void copyToPasteboard(const std::string&) override {}
    void revealInFileViewer(const std::filesystem::path&) override {}
    bool openURL(const std::string&) override { return false; }
    bool startAccessingSecurityScopedResource(const std::filesystem::path&) override { return true; }
    void stopAccessingSecurityScopedResource(const std::filesystem::path&) override {}
};

struct Timing {
    double totalMs = 0;
    double longestMs = 0;
};

// Runs `action`, then the event loop until `done` holds and no event is left, timing every
// slice the main thread spends busy; time spent waiting on the worker thread is not counted.
Timing measure(const std::function<void()>& action, const std::function<bool()>& done = [] { return true; }) {
    Timing timing;
    const auto slice = [&timing](const std::function<void()>& work) {
        QElapsedTimer clock;
        clock.start();
        work();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        timing.totalMs += ms;
        timing.longestMs = std::max(timing.longestMs, ms);
    };
    slice(action);
    while (!done()) {
        slice([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
        QThread::usleep(200);
    }
    // Layout requests and repaints posted by the last slices.
    for (int round = 0; round < 3; ++round) {
        slice([] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        });
    }
    return timing;
}

void printRow(const char* label, std::size_t tables, const Timing& timing) {
    std::printf("%-16s %6zu tables  %10.1f ms total  %10.1f ms longest slice\n", label, tables, timing.totalMs,
                timing.longestMs);
    std::fflush(stdout);
}

void runSchema(std::size_t tableCount, const std::filesystem::path& folder) {
    const std::filesystem::path dump = folder / ("schema_" + std::to_string(tableCount) + ".sql");
    bench::writeWideSchemaDump(dump, tableCount, columnsPerTable, rowsPerTable);

    BenchPlatform platform;
    VeilbrookApp app(platform, [](const FeedbackPayload&, FeedbackClient::Completion) {});
    WorkbenchViewModel& viewModel = app.viewModel();
    app.mainWindow().resize(WorkbenchView::defaultSize);
    app.mainWindow().show();
    measure([] {});

    printRow("open", tableCount, measure([&] { viewModel.openFile(dump); }, [&] {
                 return !viewModel.isInspecting();
             }));
    if (viewModel.tables().size() != tableCount) {
        std::fprintf(stderr, "expected %zu tables, the inspection found %zu\n", tableCount, viewModel.tables().size());
        std::exit(1);
    }

    printRow("preset", tableCount, measure([&] { viewModel.applyPreset(ScrubPreset::strictGDPR); }));

    const std::int64_t selected = viewModel.selectedTableIndex().value_or(0);
    printRow("rule edit", tableCount, measure([&] {
                 viewModel.setRuleStrategyCoupled(selected, 1, ScrubStrategy::nullify);
             }));

    printRow("keep all", tableCount, measure([&] { viewModel.keepAll(selected); }));
    printRow("enable PII", tableCount, measure([&] { viewModel.enableAllDetectedPII(selected); }));
    printRow("rotate salt", tableCount, measure([&] { viewModel.regenerateSalt(); }));

    printRow("filter", tableCount, measure([&] { viewModel.setColumnSearchText("name"); }));
    measure([&] { viewModel.setColumnSearchText(""); });

    printRow("select table", tableCount, measure([&] {
                 viewModel.setSelectedTableName(viewModel.tables()[viewModel.tables().size() / 2].name);
             }));

    // A recipe that turns every column of every table to another rule.
    std::vector<TableSchema> edited = viewModel.tables();
    for (TableSchema& table : edited) {
        for (ColumnRule& rule : table.columns) {
            rule.strategy = ScrubStrategy::hmacHash;
            rule.isEnabled = true;
        }
    }
    const std::filesystem::path recipe = folder / ("schema_" + std::to_string(tableCount) + ".veilbrook.json");
    std::ofstream(recipe, std::ios::binary) << ScrubRecipe::make(viewModel.inspection()->format, std::nullopt, edited).toJSON();
    platform.openAnswers.push_back(recipe);
    printRow("recipe import", tableCount, measure([&] { viewModel.importRecipe(); }));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {10, 300, 1000};

    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    std::printf("Main-thread time per interaction, %zu columns per table (goal: under 100 ms)\n", columnsPerTable);
    for (std::size_t tables : sizes) runSchema(tables, std::filesystem::path(folder.path().toStdString()));
    return 0;
}
