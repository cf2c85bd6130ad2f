#pragma once

// The application itself: the one view model of the process, the main window with the menu
// commands, the settings window (made when first opened, then kept) and the privacy sheet.
// Holds no logic beyond wiring; every window and command acts on the same view model.

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <memory>

#include "Feedback/FeedbackClient.h"
#include "Views/FeedbackView.h"

namespace veilbrook {

class PlatformServices;
class WorkbenchViewModel;
class WorkbenchView;
class MenuCommands;
class SettingsView;
class PrivacyPolicySheet;

class VeilbrookApp : public QObject {
    Q_OBJECT

public:
    // `platform` must outlive the application. Feedback goes to the production endpoint unless
    // `submitFeedback` is given.
    explicit VeilbrookApp(PlatformServices& platform, FeedbackView::SubmitFunction submitFeedback = {},
                          QObject* parent = nullptr);
    // A scrub still running is cancelled (its partial output removed) before the view model goes.
    ~VeilbrookApp() override;

    VeilbrookApp(const VeilbrookApp&) = delete;
    VeilbrookApp& operator=(const VeilbrookApp&) = delete;

    WorkbenchViewModel& viewModel() const { return *viewModel_; }
    WorkbenchView& mainWindow() const { return *mainWindow_; }
    MenuCommands& menuCommands() const { return *menuCommands_; }

    // Opens the settings window, making it the first time, and brings it to the front.
    SettingsView& showSettings();
    // The settings window once it has been made.
    SettingsView* settingsWindow() const { return settingsWindow_.get(); }

    // Presents a new privacy sheet over the main window; it deletes itself when closed.
    PrivacyPolicySheet* showPrivacyPolicy();

private:
    PlatformServices& platform_;
    QNetworkAccessManager network_;
    FeedbackClient feedbackClient_;
    FeedbackView::SubmitFunction submitFeedback_;
    // Declared before the windows, which hold references to it, so that it outlives them.
    std::unique_ptr<WorkbenchViewModel> viewModel_;
    std::unique_ptr<WorkbenchView> mainWindow_;
    std::unique_ptr<MenuCommands> menuCommands_;
    std::unique_ptr<SettingsView> settingsWindow_;
};

}  // namespace veilbrook
