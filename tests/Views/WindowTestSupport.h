#pragma once

// Shared set-up of the main-window tests: the application object built on a scripted platform,
// a private folder for demos and outputs, waiting on the event loop, and simulated file drags.

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLocale>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedPlatformServices.h"
#include "FileContents.h"
#include "App/WorkbenchViewModel.h"
#include "PaneTestSupport.h"
#include "Views/FeedbackView.h"
#include "Views/VeilbrookApp.h"
#include "Views/WorkbenchView.h"

namespace veilbrook::testing {

// Menu and button texts escape "&" as "&&"; this is what the user reads.
inline QString shownText(QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); }

inline QMimeData* fileDragData(const std::vector<QUrl>& paths) {
    auto* data = new QMimeData;
    data->setUrls(QList<QUrl>(paths.begin(), paths.end()));
    return data;
}

inline QUrl filePath(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// Sends the events of a drag over `target` the way the window system would; true when the
// drag was accepted at entry.
inline bool dragEnter(QWidget& target, const QMimeData& data) {
    QDragEnterEvent enter(target.rect().center(), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    return enter.isAccepted();
}

inline void dragLeave(QWidget& target) {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&target, &leave);
}

inline bool drop(QWidget& target, const QMimeData& data) {
    QDropEvent dropEvent(QPointF(target.rect().center()), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &dropEvent);
    return dropEvent.isAccepted();
}

// The whole application on a scripted platform, its window shown at the default size. Feedback
// forms record their payloads and never send anything.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Demos are written below $TMPDIR; keep them in this test's own folder.
        scratch_.becomeTemporaryFolder();
        app = std::make_unique<VeilbrookApp>(platform, [this](const FeedbackPayload& payload, FeedbackClient::Completion) {
            feedbackPayloads.push_back(payload);
        });
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }

    void TearDown() override {
        app.reset();
        // Sheets and forms closed during the test are deleted later; let that happen now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    WorkbenchViewModel& viewModel() const { return app->viewModel(); }
    WorkbenchView& window() const { return app->mainWindow(); }

    const std::filesystem::path& scratch() const { return scratch_.path(); }

    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
        return waitUntil(condition, std::chrono::milliseconds(timeoutMs));
    }

    // Loads a demo and waits until its inspection has been handled.
    void loadDemo(DemoDumpGenerator::DemoKind kind = DemoDumpGenerator::DemoKind::postgresEcommerce) {
        viewModel().loadDemo(kind);
        ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting() && viewModel().inspection().has_value(); }));
    }

    // Waits until no scrub runs any more.
    void finishScrub() { ASSERT_TRUE(waitFor([this] { return !viewModel().isScrubbing(); }, 60000)); }

    ScriptedPlatformServices platform;
    std::unique_ptr<VeilbrookApp> app;
    std::vector<FeedbackPayload> feedbackPayloads;

private:
    ScratchDirectory scratch_;
};

}  // namespace veilbrook::testing
