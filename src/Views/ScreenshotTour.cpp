/*
 * Each font size gets its own Tour, whose run() prepares folders and environment, builds a
 * VeilbrookApp and hands it to visit(). visit() walks one app through a fixed sequence, where
 * later steps build on the state left by earlier ones: change the view model, wait, then shoot().
 * Waiting pumps the Qt event loop on this same thread, so the app keeps working while the tour
 * looks on. The first missing state, blank picture or failed write ends that tour, whereas clipped
 * text is remembered and turned into a failure at the end.
 */
#include "Views/ScreenshotTour.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "App/PlatformServices.h"
#include "App/WorkbenchViewModel.h"
#include "Engines/DemoDumpGenerator.h"
#include "Views/ClippedTexts.h"
#include "Views/FeedbackView.h"
#include "Views/PrivacyPolicySheet.h"
#include "Views/ScrubProgressSheet.h"
#include "Views/SettingsView.h"
#include "Views/VeilbrookApp.h"
#include "Views/WorkbenchView.h"

namespace veilbrook {

namespace {

using DemoDumpGenerator::DemoKind;

// An upper bound for each wait, not a delay: waitFor() returns as soon as its condition holds.
constexpr int stateTimeoutMs = 60000;
// Long enough for the overlay's fade.
constexpr int settleMs = 350;

// The tour's desktop: the save panel answers a file in a scratch folder, the open panel is
// cancelled, and the clipboard, file manager and browser are left alone.
class TourPlatformServices final : public PlatformServices {
public:
    explicit TourPlatformServices(std::filesystem::path outputFolder) : outputFolder_(std::move(outputFolder)) {}

    std::optional<std::filesystem::path> runOpenPanel(const OpenPanelRequest&) override { return std::nullopt; }
    std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest& request) override {
        // The scrub that visit() starts can so export without a dialog, and its file goes away
        // with the scratch folder.
        return outputFolder_ / request.suggestedFileName;
    }
    void copyToPasteboard(const std::string&) override {}
    void revealInFileViewer(const std::filesystem::path&) override {}
    bool openURL(const std::string&) override { return false; }
    // Access is reported as granted although nothing is acquired, so the matching stop call has
    // nothing to release.
    bool startAccessingSecurityScopedResource(const std::filesystem::path&) override { return true; }
    void stopAccessingSecurityScopedResource(const std::filesystem::path&) override {}

private:
    std::filesystem::path outputFolder_;
};

// Polls the condition between short runs of the event loop. The condition is tested before the
// clock, so one that already holds returns true without handling any event, and one met during the
// last pass still counts.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = stateTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without the pause the loop would spin at full load whenever no events are pending.
        QThread::msleep(5);
    }
    return true;
}

// Unlike one long sleep, this keeps handling events for the whole time, so animations, layouts and
// repaints can finish before the picture.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < settleMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// A picture of one colour means the view drew nothing.
bool hasContent(const QImage& image) {
    // A null image has no pixel (0, 0) to compare with.
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    // Sampling every third row and column reads about a ninth of the pixels, and the first one
    // that differs from the corner ends the search.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first) return true;
        }
    }
    return false;
}

// One pass through all the states at the current application font. The log is held by reference
// and must outlive the tour.
class Tour {
public:
    Tour(const QString& directory, QTextStream& log) : directory_(directory), log_(log) {}

    int run() {
        // mkpath() also creates missing parent folders and succeeds if the folder is already
        // there.
        if (!QDir().mkpath(directory_)) return fail(QStringLiteral("cannot create the folder ") + directory_);
        if (!scratch_.isValid()) return fail(QStringLiteral("cannot create a scratch folder"));
        TourPlatformServices platform(std::filesystem::path(QFile::encodeName(scratch_.path()).toStdString()));
        // Demos are written below $TMPDIR: keep them in the tour's own folder, away from other
        // workbenches and tours running at the same time.
        const QByteArray temporaryDirectory = qgetenv("TMPDIR");
        // qgetenv() returns an empty array both for an unset and for an empty variable, so this
        // flag is needed to restore the right one of the two.
        const bool hadTemporaryDirectory = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(scratch_.path()));
        int status = 0;
        {
            // The inner scope destroys the app before TMPDIR is restored. The platform object is
            // declared outside it because the app is built on it and has to go first.
            VeilbrookApp app(platform);
            status = visit(app);
            QApplication::closeAllWindows();
        }
        if (hadTemporaryDirectory) {
            qputenv("TMPDIR", temporaryDirectory);
        } else {
            qunsetenv("TMPDIR");
        }
        // Clipped text does not stop visit(), so its status can be 0 even though a picture failed
        // that check.
        return foundClippedText_ ? 1 : status;
    }

private:
    int visit(VeilbrookApp& app) {
        WorkbenchViewModel& viewModel = app.viewModel();
        WorkbenchView& window = app.mainWindow();
        window.resize(WorkbenchView::defaultSize);
        window.show();
        window.activateWindow();
        if (!waitFor([&] { return window.isVisible(); })) return fail(QStringLiteral("the main window did not show"));
        settle();
        if (!shoot(window, "01-empty-drop-zone")) return 1;

        viewModel.loadDemo(DemoKind::postgresEcommerce);
        // Tested straight after the call with no events handled in between: loadDemo() has to
        // switch the window to inspecting before it returns.
        if (window.content() != WorkbenchView::Content::inspecting) {
            return fail(QStringLiteral("loading a demo did not show the inspecting state"));
        }
        // Delivers only the pending layout requests. Running the whole event loop here could let
        // the load finish and the inspecting state pass before its picture is taken.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!shoot(window, "02-inspecting")) return 1;

        if (!waitForDump(app, DumpFormat::postgresSQL)) return fail(QStringLiteral("the PostgreSQL demo did not load"));
        if (!shoot(window, "03-demo-postgres-ecommerce")) return 1;

        viewModel.setColumnSearchText("email");
        // Adding one gives the trigger a value that differs from its present one.
        viewModel.setFocusSearchTrigger(viewModel.focusSearchTrigger() + 1);
        settle();
        if (!shoot(window, "04-rules-filtered")) return 1;
        // Clears the filter so that it does not carry over into the later pictures.
        viewModel.setColumnSearchText("");

        viewModel.setBottomTab(WorkbenchViewModel::BottomTab::audit);
        settle();
        if (!shoot(window, "05-audit-before-scrub")) return 1;
        // Leaving the audit tab matters for the wait after the scrub: it asks for the audit tab to
        // be current, which would otherwise be true from the start.
        viewModel.setBottomTab(WorkbenchViewModel::BottomTab::liveDiff);

        viewModel.applyPreset(ScrubPreset::strictGDPR);
        viewModel.startScrubAndExport();
        // The sheet has to exist as soon as startScrubAndExport() returns. As with the inspecting
        // state, only layout requests are delivered before the picture, so that the run does not
        // end first.
        ScrubProgressSheet* sheet = window.progressSheet();
        if (sheet == nullptr) return fail(QStringLiteral("Scrub & Export did not present the progress sheet"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!shoot(*sheet, "06-progress-sheet")) return 1;
        // All three must hold: the run is over, it left an audit, and the window's bottom tab has
        // moved back to the audit.
        if (!waitFor([&] {
                return !viewModel.isScrubbing() && viewModel.lastAudit().has_value() &&
                       viewModel.bottomTab() == WorkbenchViewModel::BottomTab::audit;
            })) {
            return fail(QStringLiteral("the scrub did not end with an audit (%1)")
                            .arg(QString::fromStdString(viewModel.errorBanner().value_or(
                                viewModel.isScrubbing() ? "still scrubbing" : "no error shown"))));
        }
        settle();
        if (!shoot(window, "07-audit-after-scrub")) return 1;

        viewModel.loadDemo(DemoKind::sqliteSaaS);
        if (!waitForDump(app, DumpFormat::sqlite)) return fail(QStringLiteral("the SQLite demo did not load"));
        if (!shoot(window, "08-demo-sqlite-saas")) return 1;

        viewModel.setShowFeedbackSheet(true);
        FeedbackView* feedback = window.feedbackSheet();
        // The null test comes first, since the wait reads through the pointer.
        if (feedback == nullptr || !waitFor([&] { return feedback->isVisible(); })) {
            return fail(QStringLiteral("the feedback form did not open"));
        }
        settle();
        if (!shoot(*feedback, "09-feedback-form")) return 1;
        viewModel.setShowFeedbackSheet(false);
        // Waits until the window has let go of the form; `feedback` must not be used after this.
        if (!waitFor([&] { return window.feedbackSheet() == nullptr; })) {
            return fail(QStringLiteral("the feedback form did not close"));
        }

        SettingsView& settings = app.showSettings();
        if (!waitFor([&] { return settings.isVisible(); })) return fail(QStringLiteral("the settings window did not open"));
        settle();
        if (!shoot(settings, "10-settings")) return 1;
        settings.close();

        PrivacyPolicySheet* privacy = app.showPrivacyPolicy();
        if (!waitFor([&] { return privacy->isVisible(); })) return fail(QStringLiteral("the privacy sheet did not open"));
        settle();
        if (!shoot(*privacy, "11-privacy-sheet")) return 1;
        privacy->reject();

        // Nothing in the tour creates this file in the scratch folder, so opening it has to end in
        // an error.
        viewModel.openFile(std::filesystem::path(QFile::encodeName(scratch_.filePath(QStringLiteral("missing_dump.sql")))
                                                     .toStdString()));
        if (!waitFor([&] { return !viewModel.isInspecting() && viewModel.errorBanner().has_value(); })) {
            return fail(QStringLiteral("opening a missing file did not show the error banner"));
        }
        settle();
        if (!shoot(window, "12-error-banner")) return 1;
        return 0;
    }

    // Comparing the format keeps the wait from ending on a previously loaded dump of the other
    // kind. The window must also have reached its rules content, which is tested only after
    // settling.
    static bool waitForDump(VeilbrookApp& app, DumpFormat format) {
        WorkbenchViewModel& viewModel = app.viewModel();
        const bool loaded = waitFor([&] {
            return !viewModel.isInspecting() && viewModel.inspection() && viewModel.inspection()->format == format;
        });
        if (loaded) settle();
        return loaded && app.mainWindow().content() == WorkbenchView::Content::rules;
    }

    // False means a blank picture or a failed write, and visit() then stops. Clipped text still
    // returns true, after the picture has been saved.
    bool shoot(QWidget& widget, const char* name) {
        const QString file = QDir(directory_).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        const QImage image = widget.grab().toImage();
        if (!hasContent(image)) {
            fail(QStringLiteral("%1 drew nothing").arg(QString::fromLatin1(name)));
            // fail() returns the exit status 1, which would convert to true here, so its result is
            // dropped and false is returned explicitly.
            return false;
        }
        if (!image.save(file, "PNG")) {
            fail(QStringLiteral("cannot write ") + file);
            return false;
        }
        log_ << "wrote " << file << Qt::endl;
        // Reported now, failed at the end, so that one tour lists every clipped text.
        const QStringList clipped = clippedTexts(widget);
        if (!clipped.isEmpty()) {
            fail(QStringLiteral("%1 cuts texts off:\n  %2").arg(QString::fromLatin1(name), clipped.join(QStringLiteral("\n  "))));
            foundClippedText_ = true;
        }
        return true;
    }

    // Logs the reason and returns the exit status for failure, so that run() and visit() can
    // report and leave in one statement.
    int fail(const QString& reason) {
        log_ << "screenshots: " << reason << Qt::endl;
        return 1;
    }

    QString directory_;
    QTextStream& log_;
    // The folder is deleted together with the tour, which is after run() has destroyed the app
    // that writes into it.
    QTemporaryDir scratch_;
    bool foundClippedText_ = false;
};

}  // namespace

// The font is set before each tour because the app's windows are built inside run(). A failure at
// one size does not skip the next: results of 1 at 9 points and 0 at 11 still give 1, as the
// larger status is kept. The original font is put back at the end.
int runScreenshotTour(const QString& directory, QTextStream& log) {
    const QFont original = QApplication::font();
    int status = 0;
    for (const int points : tourFontPointSizes) {
        QFont font = original;
        font.setPointSize(points);
        QApplication::setFont(font);
        Tour tour(QDir(directory).filePath(QStringLiteral("%1pt").arg(points)), log);
        status = std::max(status, tour.run());
    }
    QApplication::setFont(original);
    return status;
}

}  // namespace veilbrook
