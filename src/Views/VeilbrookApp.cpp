/*
 * Makes the view model first and gives the main window, the menu commands and later the settings
 * window a reference to it. Feedback forms come from a factory that hands on submitFeedback_,
 * which holds either the caller's function or a default sending through feedbackClient_ and
 * network_.
 */
#include "Views/VeilbrookApp.h"

#include <QApplication>
#include <QMenuBar>

#include <utility>

#include "App/WorkbenchViewModel.h"
#include "Views/MenuCommands.h"
#include "Views/PrivacyPolicySheet.h"
#include "Views/SettingsView.h"
#include "Views/WorkbenchView.h"

namespace veilbrook {

VeilbrookApp::VeilbrookApp(PlatformServices& platform, FeedbackView::SubmitFunction submitFeedback, QObject* parent)
    : QObject(parent), platform_(platform), submitFeedback_(std::move(submitFeedback)) {
    if (!submitFeedback_) {
        // The default captures this, because it uses the client and network members at the time of
        // submission.
        submitFeedback_ = [this](const FeedbackPayload& payload, FeedbackClient::Completion completion) {
            feedbackClient_.submit(payload, network_, std::move(completion));
        };
    }
    viewModel_ = std::make_unique<WorkbenchViewModel>(platform_);
    mainWindow_ = std::make_unique<WorkbenchView>(
        *viewModel_, [this](QWidget* parentWindow) { return new FeedbackView(platform_, submitFeedback_, parentWindow); });
    menuCommands_ = std::make_unique<MenuCommands>(
        *viewModel_, *mainWindow_->menuBar(),
        MenuCommands::Presenters{
            .showSettings = [this] { showSettings(); },
            .showPrivacyPolicy = [this] { showPrivacyPolicy(); },
            .quit = [] { QCoreApplication::quit(); },
        });
}

VeilbrookApp::~VeilbrookApp() {
    // Otherwise the view model's teardown would wait for the whole run to finish.
    viewModel_->cancelScrub();
    // The menu commands work on the main window's menu bar, so they go before that window; the
    // view model goes last because the others refer to it.
    settingsWindow_.reset();
    menuCommands_.reset();
    mainWindow_.reset();
    viewModel_.reset();
}

SettingsView& VeilbrookApp::showSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = std::make_unique<SettingsView>(*viewModel_);
        settingsWindow_->setWindowFlag(Qt::Window);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
    return *settingsWindow_;
}

PrivacyPolicySheet* VeilbrookApp::showPrivacyPolicy() {
    auto* sheet = new PrivacyPolicySheet(mainWindow_.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once, so the pointer handed back is good only until the sheet is closed and
    // deleted.
    sheet->open();
    return sheet;
}

}  // namespace veilbrook
