/*
 * Builds the menus once, in the constructor, and ties each action either to the shared view model
 * or to a presenter callback handed in by the caller. The view model does the work, and nothing
 * here keeps a copy of its state. When it signals a new inspection or a change in scrubbing,
 * refresh() reads both values again and sets which commands are enabled. The actions are created
 * before roles, connections and the first refresh(), since all of these use the stored action
 * pointers.
 */
#include "Views/MenuCommands.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <utility>

#include "App/WorkbenchViewModel.h"
#include "Engines/DemoDumpGenerator.h"

namespace veilbrook {

namespace {

using DemoDumpGenerator::DemoKind;

// Control on Linux and Windows, Command on the Mac.
QAction* addCommand(QMenu& menu, const QString& text, QKeySequence shortcut = {}) {
    QAction* action = menu.addAction(text);
    // The default empty sequence binds no key, so the demo items, the salt command and the Help
    // items have no shortcut.
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

}  // namespace

MenuCommands::MenuCommands(WorkbenchViewModel& viewModel, QMenuBar& menuBar, Presenters presenters, QObject* parent)
    : QObject(parent), viewModel_(viewModel), presenters_(std::move(presenters)) {
    // The application menu: on the Mac its items move to the system's own application menu by
    // their roles.
    QMenu* applicationMenu = menuBar.addMenu(QStringLiteral("Veilbrook"));
    applicationMenu->setObjectName(QStringLiteral("applicationMenu"));
    settings_ = addCommand(*applicationMenu, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings_->setMenuRole(QAction::PreferencesRole);
    applicationMenu->addSeparator();
    quit_ = addCommand(*applicationMenu, QStringLiteral("Quit Veilbrook"), QKeySequence::Quit);
    quit_->setMenuRole(QAction::QuitRole);

    // No item of this menu opens a second main window.
    fileMenu_ = menuBar.addMenu(QStringLiteral("File"));
    fileMenu_->setObjectName(QStringLiteral("fileMenu"));
    openDump_ = addCommand(*fileMenu_, QStringLiteral("Open Dump…"), QKeySequence(Qt::CTRL | Qt::Key_O));
    QMenu* demos = fileMenu_->addMenu(QStringLiteral("Load Built-in Demo"));
    demos->setObjectName(QStringLiteral("loadDemoMenu"));
    postgresDemo_ = addCommand(*demos, QStringLiteral("Postgres E-Commerce pg_dump"));
    sqliteDemo_ = addCommand(*demos, QStringLiteral("SQLite SaaS Database"));
    fileMenu_->addSeparator();
    importRecipe_ = addCommand(*fileMenu_, QStringLiteral("Import Recipe (.veilbrook.json)…"),
                               QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I));
    exportRecipe_ = addCommand(*fileMenu_, QStringLiteral("Export Recipe (.veilbrook.json)…"),
                               QKeySequence(Qt::CTRL | Qt::Key_S));

    scrubMenu_ = menuBar.addMenu(QStringLiteral("Scrub"));
    scrubMenu_->setObjectName(QStringLiteral("scrubMenu"));
    // A doubled ampersand shows as one; a single one would turn the next character into a
    // mnemonic.
    scrubAndExport_ = addCommand(*scrubMenu_, QStringLiteral("Scrub && Export…"), QKeySequence(Qt::CTRL | Qt::Key_R));
    scrubMenu_->addSeparator();
    filterColumns_ = addCommand(*scrubMenu_, QStringLiteral("Filter Columns"), QKeySequence(Qt::CTRL | Qt::Key_F));
    regenerateSalt_ = addCommand(*scrubMenu_, QStringLiteral("Regenerate FK-Safe Salt"));

    helpMenu_ = menuBar.addMenu(QStringLiteral("Help"));
    helpMenu_->setObjectName(QStringLiteral("helpMenu"));
    privacyPolicy_ = addCommand(*helpMenu_, QStringLiteral("Offline Privacy Guarantee…"));
    helpMenu_->addSeparator();
    sendFeedback_ = addCommand(*helpMenu_, QStringLiteral("Send Feedback / Report Bug…"));

    // A new action starts with Qt's text heuristic role, under which macOS may move an item to the
    // application menu because of words such as "settings" or "about" in its text. An action added
    // to this class belongs in this list as well.
    for (QAction* action : {settings_, quit_, openDump_, postgresDemo_, sqliteDemo_, importRecipe_, exportRecipe_,
                            scrubAndExport_, filterColumns_, regenerateSalt_, privacyPolicy_, sendFeedback_}) {
        // The application menu's items keep their roles; every other item stays where it is put.
        if (action != settings_ && action != quit_) action->setMenuRole(QAction::NoRole);
    }

    // Calling an unset std::function throws, so the check makes a command whose presenter was left
    // empty do nothing.
    connect(settings_, &QAction::triggered, this, [this] {
        if (presenters_.showSettings) presenters_.showSettings();
    });
    connect(quit_, &QAction::triggered, this, [this] {
        if (presenters_.quit) presenters_.quit();
    });
    connect(openDump_, &QAction::triggered, &viewModel_, &WorkbenchViewModel::presentOpenPanel);
    connect(postgresDemo_, &QAction::triggered, &viewModel_,
            [this] { viewModel_.loadDemo(DemoKind::postgresEcommerce); });
    connect(sqliteDemo_, &QAction::triggered, &viewModel_, [this] { viewModel_.loadDemo(DemoKind::sqliteSaaS); });
    connect(importRecipe_, &QAction::triggered, &viewModel_, &WorkbenchViewModel::importRecipe);
    connect(exportRecipe_, &QAction::triggered, &viewModel_, &WorkbenchViewModel::exportRecipe);
    connect(scrubAndExport_, &QAction::triggered, &viewModel_, &WorkbenchViewModel::startScrubAndExport);
    // Each trigger raises the counter, say from 3 to 4, so a repeated request is still a new
    // value, which a flag already set to true would not be.
    connect(filterColumns_, &QAction::triggered, &viewModel_,
            [this] { viewModel_.setFocusSearchTrigger(viewModel_.focusSearchTrigger() + 1); });
    connect(regenerateSalt_, &QAction::triggered, &viewModel_, &WorkbenchViewModel::regenerateSalt);
    connect(privacyPolicy_, &QAction::triggered, this, [this] {
        if (presenters_.showPrivacyPolicy) presenters_.showPrivacyPolicy();
    });
    connect(sendFeedback_, &QAction::triggered, &viewModel_, [this] { viewModel_.setShowFeedbackSheet(true); });

    connect(&viewModel_, &WorkbenchViewModel::inspectionChanged, this, &MenuCommands::refresh);
    connect(&viewModel_, &WorkbenchViewModel::isScrubbingChanged, this, &MenuCommands::refresh);
    // The signals report later changes only, so this call sets the state for what the view model
    // holds now.
    refresh();
}

// With a dump loaded and a scrub running, the recipe items and the filter are enabled while the
// export is off; with nothing loaded all four are off. A disabled action ignores its shortcut too.
// The remaining commands are not touched here, so they stay enabled without an inspection.
void MenuCommands::refresh() {
    const bool loaded = viewModel_.inspection().has_value();
    importRecipe_->setEnabled(loaded);
    exportRecipe_->setEnabled(loaded);
    // Unlike the toolbar button, the command stays enabled while another file is being inspected.
    scrubAndExport_->setEnabled(loaded && !viewModel_.isScrubbing());
    filterColumns_->setEnabled(loaded);
}

}  // namespace veilbrook
