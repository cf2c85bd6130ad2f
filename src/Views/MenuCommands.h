#pragma once

// The commands the application adds to the menu bar: the File menu's open, demo and recipe
// items, the Scrub menu, and the Help menu's privacy statement and feedback items, next to the
// application menu's settings and quit items. Each calls the shared view model; enabling follows
// `inspection` and `isScrubbing` as they change. Shortcuts work wherever the application has a
// window without a modal sheet in front of it.

#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace veilbrook {

class WorkbenchViewModel;

class MenuCommands : public QObject {
    Q_OBJECT

public:
    struct Presenters {
        std::function<void()> showSettings;
        std::function<void()> showPrivacyPolicy;
        std::function<void()> quit;
    };

    // Fills `menuBar`, which owns the menus and their actions.
    MenuCommands(WorkbenchViewModel& viewModel, QMenuBar& menuBar, Presenters presenters, QObject* parent = nullptr);

    QAction* settingsAction() const { return settings_; }
    QAction* quitAction() const { return quit_; }
    QAction* openDumpAction() const { return openDump_; }
    QAction* postgresDemoAction() const { return postgresDemo_; }
    QAction* sqliteDemoAction() const { return sqliteDemo_; }
    QAction* importRecipeAction() const { return importRecipe_; }
    QAction* exportRecipeAction() const { return exportRecipe_; }
    QAction* scrubAndExportAction() const { return scrubAndExport_; }
    QAction* filterColumnsAction() const { return filterColumns_; }
    QAction* regenerateSaltAction() const { return regenerateSalt_; }
    QAction* privacyPolicyAction() const { return privacyPolicy_; }
    QAction* sendFeedbackAction() const { return sendFeedback_; }

    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* scrubMenu() const { return scrubMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }

private:
    void refresh();

    WorkbenchViewModel& viewModel_;
    Presenters presenters_;

    QMenu* fileMenu_ = nullptr;
    QMenu* scrubMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* openDump_ = nullptr;
    QAction* postgresDemo_ = nullptr;
    QAction* sqliteDemo_ = nullptr;
    QAction* importRecipe_ = nullptr;
    QAction* exportRecipe_ = nullptr;
    QAction* scrubAndExport_ = nullptr;
    QAction* filterColumns_ = nullptr;
    QAction* regenerateSalt_ = nullptr;
    QAction* privacyPolicy_ = nullptr;
    QAction* sendFeedback_ = nullptr;
};

}  // namespace veilbrook
