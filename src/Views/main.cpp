// The workbench's entry point: one application object, one view model shared by the main window,
// the settings window and the menu commands, and the event loop until the user quits.

#include <QApplication>
#include <QTextStream>

#include <cstdio>

#include "App/WorkbenchViewModel.h"
#include "Platform/ProcessHardening.h"
#include "Views/LaunchOptions.h"
#include "Views/QtPlatformServices.h"
#include "Views/ScreenshotTour.h"
#include "Views/VeilbrookApp.h"
#include "Views/WorkbenchView.h"

int main(int argc, char** argv) {
    // Before the view model makes the salt: no core dump or same-user debugger may read it.
    veilbrook::keepProcessMemoryPrivate();

    // Screenshots are taken offscreen unless a platform was chosen explicitly.
    if (veilbrook::requestsScreenshots(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veilbrook"));
    QApplication::setOrganizationName(QStringLiteral("Veilbrook"));

    QTextStream errors(stderr);
    veilbrook::LaunchOptions options;
    try {
        options = veilbrook::parseLaunchOptions(QApplication::arguments());
    } catch (const veilbrook::LaunchOptionsError& error) {
        errors << error.what() << Qt::endl << veilbrook::launchOptionsHelpText();
        return 2;
    }
    if (options.helpRequested) {
        QTextStream(stdout) << veilbrook::launchOptionsHelpText();
        return 0;
    }
    if (options.screenshotDirectory) {
        QTextStream log(stdout);
        return veilbrook::runScreenshotTour(*options.screenshotDirectory, log);
    }

    veilbrook::QtPlatformServices platform;
    veilbrook::VeilbrookApp app(platform);
    platform.setDialogParent(&app.mainWindow());
    app.mainWindow().show();
    if (options.demo) app.viewModel().loadDemo(*options.demo);
    return QApplication::exec();
}
