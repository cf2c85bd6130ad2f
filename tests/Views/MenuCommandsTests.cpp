/*
 * Drives the menu commands against a running application window and checks titles, shortcuts and
 * enabled states, then what each command changes in the view model, panels, sheets and settings
 * window. The fixture's platform object supplies queued panel answers and records the requests, so
 * an answer must be pushed before the command that asks for it. Inspections and scrubs continue
 * after the call that starts them; tests look at the running state first and then wait for the
 * end.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>

#include <gtest/gtest.h>

#include "Views/ColumnRulesPane.h"
#include "Views/MenuCommands.h"
#include "Views/PrivacyPolicySheet.h"
#include "Views/SettingsView.h"
#include "Views/SidebarView.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"
#include "WindowTestSupport.h"

namespace veilbrook {
namespace {

using DemoDumpGenerator::DemoKind;
using testing::shownText;

class MenuCommandsTest : public testing::WindowTest {
protected:
    MenuCommands& menus() const { return app->menuCommands(); }

    // The button is looked up by object name and dereferenced at once, so the toolbar has to keep
    // the name toolbarScrubExport.
    QPushButton& scrubButton() const {
        return *window().workbenchToolbar()->findChild<QPushButton*>(QStringLiteral("toolbarScrubExport"));
    }

    // Titles of a menu's items, separators as "-".
    static QStringList itemTitles(const QMenu& menu) {
        QStringList titles;
        // Giving separators a place in the list lets one comparison check the grouping of the
        // items as well as their order.
        for (QAction* action : menu.actions()) titles << (action->isSeparator() ? QStringLiteral("-") : shownText(action->text()));
        return titles;
    }

    // Qt matches shortcuts against the active window, so tests that send key presses call this
    // first. It has to return void, because the ASSERT macros leave the function without a value.
    void activateWindow() {
        window().activateWindow();
        QApplication::setActiveWindow(&window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    }
};

TEST_F(MenuCommandsTest, MenusHoldTheCommandsInOrder) {
    QStringList menuTitles;
    for (QAction* action : window().menuBar()->actions()) menuTitles << action->text();
    EXPECT_EQ(menuTitles, (QStringList{QStringLiteral("Veilbrook"), QStringLiteral("File"), QStringLiteral("Scrub"),
                                       QStringLiteral("Help")}));
    // No item of the File menu opens a new window.
    EXPECT_EQ(itemTitles(*menus().fileMenu()),
              (QStringList{QStringLiteral("Open Dump…"), QStringLiteral("Load Built-in Demo"), QStringLiteral("-"),
                           QStringLiteral("Import Recipe (.veilbrook.json)…"),
                           QStringLiteral("Export Recipe (.veilbrook.json)…")}));
    // Separators count as actions too, so index 1 is the second entry of the File menu, the one
    // that carries the demo submenu.
    QMenu* demos = menus().fileMenu()->actions()[1]->menu();
    ASSERT_NE(demos, nullptr);
    EXPECT_EQ(itemTitles(*demos),
              (QStringList{QStringLiteral("Postgres E-Commerce pg_dump"), QStringLiteral("SQLite SaaS Database")}));
    EXPECT_EQ(itemTitles(*menus().scrubMenu()),
              (QStringList{QStringLiteral("Scrub & Export…"), QStringLiteral("-"), QStringLiteral("Filter Columns"),
                           QStringLiteral("Regenerate FK-Safe Salt")}));
    // Only the end of the Help menu is fixed here: with four items, mid(2) leaves the last two.
    // The size check before it keeps the start index from going negative.
    const QStringList help = itemTitles(*menus().helpMenu());
    ASSERT_GE(help.size(), 2);
    EXPECT_EQ(help.mid(help.size() - 2), (QStringList{QStringLiteral("-"), QStringLiteral("Send Feedback / Report Bug…")}));
    // This role lets Qt move the item to the application menu on macOS, whatever menu it was added
    // to.
    EXPECT_EQ(menus().settingsAction()->menuRole(), QAction::PreferencesRole);
}

TEST_F(MenuCommandsTest, KeyEquivalents) {
    struct Case {
        QAction* action;
        QKeySequence keys;
    };
    // An empty QKeySequence asserts that the command has no shortcut. Qt::CTRL stands for the
    // Command key on macOS, hence the Command names used in this file.
    const Case cases[] = {
        {menus().openDumpAction(), QKeySequence(Qt::CTRL | Qt::Key_O)},
        {menus().importRecipeAction(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I)},
        {menus().exportRecipeAction(), QKeySequence(Qt::CTRL | Qt::Key_S)},
        {menus().scrubAndExportAction(), QKeySequence(Qt::CTRL | Qt::Key_R)},
        {menus().filterColumnsAction(), QKeySequence(Qt::CTRL | Qt::Key_F)},
        {menus().postgresDemoAction(), QKeySequence()},
        {menus().sqliteDemoAction(), QKeySequence()},
        {menus().regenerateSaltAction(), QKeySequence()},
        {menus().sendFeedbackAction(), QKeySequence()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shownText(c.action->text()).toStdString());
        EXPECT_EQ(c.action->shortcut(), c.keys);
    }
}

// Enabling across the four states of the window and during a scrub, beside the toolbar's button.
TEST_F(MenuCommandsTest, EnablingAcrossTheStates) {
    // One row of expectations for a state. The menu command and the toolbar button have separate
    // flags because they differ while a second file is inspected over a loaded dump.
    struct Expected {
        const char* state;
        bool recipes;
        bool scrubCommand;
        bool filter;
        bool scrubButton;
    };
    const auto check = [this](const Expected& e) {
        SCOPED_TRACE(e.state);
        EXPECT_EQ(menus().importRecipeAction()->isEnabled(), e.recipes);
        EXPECT_EQ(menus().exportRecipeAction()->isEnabled(), e.recipes);
        EXPECT_EQ(menus().scrubAndExportAction()->isEnabled(), e.scrubCommand);
        EXPECT_EQ(menus().filterColumnsAction()->isEnabled(), e.filter);
        EXPECT_EQ(scrubButton().isEnabled(), e.scrubButton);
        // These commands depend on neither a loaded dump nor a running job, so they are checked as
        // enabled in each state below.
        for (QAction* always : {menus().openDumpAction(), menus().postgresDemoAction(), menus().sqliteDemoAction(),
                                menus().regenerateSaltAction(), menus().sendFeedbackAction(), menus().settingsAction()}) {
            EXPECT_TRUE(always->isEnabled()) << shownText(always->text()).toStdString();
        }
    };

    check({"empty", false, false, false, false});
    // loadDemo returns while the inspection is still running, so the next check sees the state in
    // between. No dump is loaded yet, so the commands that need one stay disabled.
    viewModel().loadDemo(DemoKind::postgresEcommerce);
    check({"inspecting without a dump", false, false, false, false});
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));
    check({"loaded", true, true, true, true});
    viewModel().loadDemo(DemoKind::sqliteSaaS);
    // Command-R stays enabled while another file is inspected; the toolbar button does not.
    check({"inspecting with a dump", true, true, true, false});
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));

    // The save panel is asked during trigger(), so its answer has to be queued first. The scrub is
    // then already running when trigger() returns.
    platform.savePanelAnswers.push_back(scratch() / "saas_scrubbed.sqlite");
    menus().scrubAndExportAction()->trigger();
    ASSERT_TRUE(viewModel().isScrubbing());
    check({"scrubbing", true, false, true, false});
    EXPECT_TRUE(menus().regenerateSaltAction()->isEnabled());
    finishScrub();
    check({"after the scrub", true, true, true, true});
}

// While a second file is being inspected, the scrub must still work on the dump that was loaded
// before it. The test lets both jobs overlap and then tells them apart by the audit's input path
// and the final inspection's format.
TEST_F(MenuCommandsTest, ScrubCommandDuringAnInspectionExportsTheLoadedDump) {
    loadDemo(DemoKind::postgresEcommerce);
    // Copied now, because the second load replaces the inspection this path comes from.
    const std::filesystem::path loaded = viewModel().inspection()->filePath;
    viewModel().loadDemo(DemoKind::sqliteSaaS);
    ASSERT_TRUE(viewModel().isInspecting());
    ASSERT_TRUE(menus().scrubAndExportAction()->isEnabled());
    EXPECT_FALSE(scrubButton().isEnabled());

    std::vector<ScrubAuditSummary> audits;
    // Audits are gathered as they are announced, so the result does not depend on what lastAudit()
    // holds once the second inspection has ended. Notifications that arrive without an audit are
    // skipped.
    QObject::connect(&viewModel(), &WorkbenchViewModel::lastAuditChanged, window().centralWidget(), [&] {
        if (viewModel().lastAudit()) audits.push_back(*viewModel().lastAudit());
    });
    const std::filesystem::path output = scratch() / "ecommerce_scrubbed.sql";
    platform.savePanelAnswers.push_back(output);
    menus().scrubAndExportAction()->trigger();
    ASSERT_EQ(platform.savePanelRequests.size(), 1u);
    // The suggested name derives from the loaded PostgreSQL demo, which shows that the pending
    // SQLite file did not influence the export.
    EXPECT_EQ(platform.savePanelRequests[0].suggestedFileName, "ecommerce_prod_pgdump_scrubbed.sql");
    EXPECT_TRUE(viewModel().isScrubbing());
    ASSERT_TRUE(waitFor([this] { return !viewModel().isScrubbing() && !viewModel().isInspecting(); }, 60000));
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].inputPath, loaded);
    EXPECT_EQ(audits[0].outputPath, output);
    EXPECT_TRUE(std::filesystem::exists(output));
    // The new file has taken over as the current inspection by now, although the audit describes
    // the earlier one.
    EXPECT_EQ(viewModel().inspection()->format, DumpFormat::sqlite);
}

TEST_F(MenuCommandsTest, CommandRIsDisabledWhileAScrubRuns) {
    loadDemo();
    activateWindow();
    platform.savePanelAnswers.push_back(scratch() / "first.sql");
    // A second answer is queued so that a wrongly started second run would have one to use. The
    // request count staying at 1 shows that the panel was not asked again.
    platform.savePanelAnswers.push_back(scratch() / "second.sql");
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(viewModel().isScrubbing());
    ASSERT_EQ(platform.savePanelRequests.size(), 1u);
    // Pressed again during the run: nothing (the sheet is in front and the command is disabled).
    menus().scrubAndExportAction()->trigger();
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(platform.savePanelRequests.size(), 1u);
    finishScrub();
}

TEST_F(MenuCommandsTest, FilterColumnsFocusesTheFilterEachTime) {
    activateWindow();
    // On the drop zone the command is disabled and the key does nothing.
    QTest::keyClick(&window(), Qt::Key_F, Qt::ControlModifier);
    // The trigger is a counter, so an unchanged 0 proves that the disabled shortcut did not reach
    // the view model.
    EXPECT_EQ(viewModel().focusSearchTrigger(), 0);

    loadDemo();
    activateWindow();
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        // Focus is moved to the salt field before each press. Without this the second round would
        // pass merely because the filter still had focus from the first.
        window().sidebarView()->findChild<QLineEdit*>(QStringLiteral("saltField"))->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(&window(), Qt::Key_F, Qt::ControlModifier);
        // The counter goes to 1 and then 2, so a repeated request is still a change of value even
        // though it asks for the same thing.
        EXPECT_EQ(viewModel().focusSearchTrigger(), press);
        EXPECT_TRUE(waitFor([this] { return window().columnRulesPane()->isColumnSearchFocused(); }));
    }
}

TEST_F(MenuCommandsTest, CommandsCallTheSharedViewModel) {
    menus().openDumpAction()->trigger();
    EXPECT_EQ(platform.openPanelRequests.size(), 1u);

    menus().sendFeedbackAction()->trigger();
    EXPECT_TRUE(viewModel().showFeedbackSheet());
    ASSERT_NE(window().feedbackSheet(), nullptr);
    // Closing the sheet must also clear the view model's flag, which is checked next.
    window().feedbackSheet()->reject();
    EXPECT_FALSE(viewModel().showFeedbackSheet());

    // Taken as a copy, so the comparison after regenerating is against the old value.
    const std::string salt = viewModel().salt();
    menus().regenerateSaltAction()->trigger();
    EXPECT_NE(viewModel().salt(), salt);

    menus().postgresDemoAction()->trigger();
    EXPECT_TRUE(viewModel().isInspecting());
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));

    // Command-S exports a recipe; it does not save the dump.
    const std::filesystem::path recipe = scratch() / "team.veilbrook.json";
    platform.savePanelAnswers.push_back(recipe);
    activateWindow();
    QTest::keyClick(&window(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(std::filesystem::exists(recipe));
    EXPECT_FALSE(viewModel().isScrubbing());
    EXPECT_EQ(viewModel().toastMessage(), std::optional<std::string>("Exported recipe to team.veilbrook.json"));

    // The recipe just exported is read back while the same demo is loaded, so export and import
    // are checked as a round trip.
    platform.openPanelAnswers.push_back(recipe);
    menus().importRecipeAction()->trigger();
    EXPECT_EQ(viewModel().toastMessage(), std::optional<std::string>("Applied recipe from team.veilbrook.json"));
}

TEST_F(MenuCommandsTest, SettingsWindowSharesTheViewModel) {
    // The settings window is created on first use, so there is none before the action is
    // triggered.
    EXPECT_EQ(app->settingsWindow(), nullptr);
    menus().settingsAction()->trigger();
    SettingsView* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_TRUE(settings->isWindow());
    // Looks up the label on each call, so every comparison reads the text shown at that moment.
    auto shown = [settings] { return settings->findChild<TextLine*>(QStringLiteral("maskedSalt"))->text(); };
    EXPECT_EQ(shown(), maskedSalt(viewModel().salt()));

    // Regenerated from the main window's menu: seen in the settings window at once.
    menus().regenerateSaltAction()->trigger();
    EXPECT_EQ(shown(), maskedSalt(viewModel().salt()));
    // Regenerated in the settings window: the main window's sidebar shows the new salt.
    QTest::mouseClick(settings->findChild<QPushButton*>(QStringLiteral("regenerateSaltButton")), Qt::LeftButton);
    auto* sidebarSalt = window().sidebarView()->findChild<QLineEdit*>(QStringLiteral("saltField"));
    EXPECT_EQ(shown(), maskedSalt(viewModel().salt()));
    EXPECT_EQ(sidebarSalt->text().toStdString(), viewModel().salt());

    // Opening it again brings back the same window.
    settings->close();
    menus().settingsAction()->trigger();
    // The same pointer as before: closing only hides the window, and the action must reuse it
    // instead of creating another.
    EXPECT_EQ(app->settingsWindow(), settings);
    EXPECT_TRUE(settings->isVisible());
}

TEST_F(MenuCommandsTest, HelpMenuOffersThePrivacySheet) {
    menus().privacyPolicyAction()->trigger();
    auto* sheet = window().findChild<PrivacyPolicySheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // QPointer turns null when its object is destroyed, which makes the deletion observable
    // without touching a dangling pointer.
    QPointer<PrivacyPolicySheet> watched(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Escape hides the sheet at once, but deleteLater only posts an event. Sending the deferred
    // deletes by hand carries out the deletion before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

}  // namespace
}  // namespace veilbrook
