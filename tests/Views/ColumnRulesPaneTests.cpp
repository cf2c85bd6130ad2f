/*
 * Drives the pane that edits a table's column scrub rules, and its rows, through their real
 * widgets on top of a loaded workbench. The view model is the shared state: a test either changes
 * it and reads the widgets, or clicks and types in the widgets and reads the rules back. The
 * fixture opens the pane on the users table, and its tests fetch rows by column name. Tests
 * without the fixture cover a pane with no tables, a row whose rule no longer exists, and a table
 * so wide that rows are built only for the visible part.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

#include "PaneTestSupport.h"
#include "Views/ChipLabel.h"
#include "Views/ColumnRuleRow.h"
#include "Views/ColumnRulesPane.h"
#include "Views/SwitchToggle.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"
#include "Views/UnavailableContentView.h"

namespace veilbrook {
namespace {

using Style::ColorRole;
using Style::Tint;
using testing::child;

class ColumnRulesPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // loaded workbench and an exposed pane.
        ASSERT_TRUE(workbench.loaded());
        users = workbench.tableIndex("users");
        // The index has to be 0 because tests also read `tables()[0]` directly and expect the pane
        // to show this table without selecting it first.
        ASSERT_EQ(users, 0);
        pane = std::make_unique<ColumnRulesPane>(workbench.viewModel());
        pane->resize(1100, 700);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }

    // Looks the row up anew on each call, since the pane has a row widget only for columns that
    // are listed and in view. The name is resolved in the table `users` points at, which must be
    // the one the pane shows.
    ColumnRuleRow& row(const std::string& column) {
        const auto index = workbench.columnIndex(users, column);
        ColumnRuleRow* shown = pane->rowForColumn(index);
        EXPECT_NE(shown, nullptr) << column;
        return *shown;
    }
    // Keeps the order in which the pane lists the columns, so comparing with a vector checks the
    // order as well as the members.
    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (std::int64_t c : pane->listedColumnIndices()) {
            names.push_back(workbench.rule(users, c).columnName);
        }
        return names;
    }

    // Declared before the pane, so the pane is destroyed first, while the view model it was built
    // on still exists.
    testing::LoadedWorkbench workbench;
    // Index of the table that `row` and `listedNames` read; -1 until SetUp finds it.
    std::int64_t users = -1;
    std::unique_ptr<ColumnRulesPane> pane;
};

TEST_F(ColumnRulesPaneTest, FilterFieldListsMatchingColumnsAndClears) {
    auto& viewModel = workbench.viewModel();
    auto* field = child<QLineEdit>(*pane, "columnFilterField");
    auto* clear = child<QToolButton>(*pane, "clearFilterButton");
    EXPECT_TRUE(clear->isHidden());
    EXPECT_EQ(listedNames().size(), 9u);

    // A column whose strategy is deterministicEmail matches through the strategy's name.
    viewModel.setRuleStrategyCoupled(users, workbench.columnIndex(users, "plan"), ScrubStrategy::deterministicEmail);
    field->setFocus();
    // Upper-case letters show that matching ignores case: "email" is found by its own name, "plan"
    // by the strategy set above.
    QTest::keyClicks(field, "EMAIL");
    EXPECT_EQ(viewModel.columnSearchText(), "EMAIL");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"email", "plan"}));
    EXPECT_FALSE(clear->isHidden());

    field->clear();
    // Blanks alone filter nothing out, so all nine columns stay listed. The clear button goes by
    // the raw text, which is not empty, and therefore stays.
    QTest::keyClicks(field, "   ");
    EXPECT_EQ(listedNames().size(), 9u);
    EXPECT_FALSE(clear->isHidden());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(viewModel.columnSearchText(), "");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(clear->isHidden());

    // Now the other direction: the text is set in the view model and the field has to follow.
    // "keep" finds columns through the strategy name.
    viewModel.setColumnSearchText("keep");
    EXPECT_EQ(field->text(), QStringLiteral("keep"));
    for (std::int64_t c : pane->listedColumnIndices()) {
        EXPECT_EQ(workbench.rule(users, c).strategy, ScrubStrategy::keepAsIs);
    }
    // "Clean" is the shown name of the category `none`, so the filter also searches category
    // names. The check for a non-empty list keeps the loop below from passing without having
    // looked at a column.
    viewModel.setColumnSearchText("clean");
    ASSERT_FALSE(pane->listedColumnIndices().empty());
    for (std::int64_t c : pane->listedColumnIndices()) {
        EXPECT_EQ(workbench.rule(users, c).detectedCategory, PIICategory::none);
    }
}

TEST_F(ColumnRulesPaneTest, HeaderCountsTheWholeTableAndBulkButtonsIgnoreTheFilter) {
    auto& viewModel = workbench.viewModel();
    // With no column listed, whatever the two buttons change lies outside the filter.
    viewModel.setColumnSearchText("nothing-matches");
    EXPECT_TRUE(pane->listedColumnIndices().empty());
    const auto active = viewModel.tables()[0].activeScrubColumnCount();
    EXPECT_EQ(child<TextLine>(*pane, "scrubbingCount")->text(), QStringLiteral("%1 of 9 columns scrubbing").arg(active));
    QTest::mouseClick(child<QPushButton>(*pane, "keepAllButton"), Qt::LeftButton);
    EXPECT_EQ(child<TextLine>(*pane, "scrubbingCount")->text(), QStringLiteral("0 of 9 columns scrubbing"));
    // All columns were just turned off, so the active count afterwards comes from this button
    // alone and has to equal the number of columns with detected personal data.
    QTest::mouseClick(child<QPushButton>(*pane, "enablePIIButton"), Qt::LeftButton);
    EXPECT_EQ(viewModel.tables()[0].activeScrubColumnCount(), viewModel.tables()[0].detectedPIIColumnCount());
}

TEST_F(ColumnRulesPaneTest, CheckboxAndStrategyPickerCoupleEnabledAndStrategy) {
    const auto plan = workbench.columnIndex(users, "plan");
    // The three preconditions matter: a detected category would give another default than the
    // hash, and a strategy other than `keepAsIs` would be kept as it is.
    ASSERT_EQ(workbench.rule(users, plan).detectedCategory, PIICategory::none);
    ASSERT_EQ(workbench.rule(users, plan).strategy, ScrubStrategy::keepAsIs);
    ASSERT_FALSE(workbench.rule(users, plan).isEnabled);

    // An uncategorised keepAsIs column turned on is hashed.
    QTest::mouseClick(row("plan").findChild<QCheckBox*>(QStringLiteral("enableToggle")), Qt::LeftButton);
    EXPECT_TRUE(workbench.rule(users, plan).isEnabled);
    EXPECT_EQ(workbench.rule(users, plan).strategy, ScrubStrategy::hmacHash);
    // Off keeps the strategy; on again changes nothing else.
    QTest::mouseClick(row("plan").findChild<QCheckBox*>(QStringLiteral("enableToggle")), Qt::LeftButton);
    EXPECT_FALSE(workbench.rule(users, plan).isEnabled);
    EXPECT_EQ(workbench.rule(users, plan).strategy, ScrubStrategy::hmacHash);

    // Choosing "Keep As-Is" clears the checkbox; "Nullify" on a disabled column ticks it.
    const auto email = workbench.columnIndex(users, "email");
    auto* picker = row("email").findChild<QComboBox*>(QStringLiteral("strategyPicker"));
    const int keepIndex = picker->findText(QStringLiteral("Keep As-Is"));
    // Setting the index from code does not emit `activated`, which Qt reserves for a choice by the
    // user. The test therefore emits it by hand after moving the index.
    picker->setCurrentIndex(keepIndex);
    emit picker->activated(keepIndex);
    EXPECT_EQ(workbench.rule(users, email).strategy, ScrubStrategy::keepAsIs);
    EXPECT_FALSE(workbench.rule(users, email).isEnabled);
    EXPECT_FALSE(row("email").findChild<QCheckBox*>(QStringLiteral("enableToggle"))->isChecked());
    // The column is off at this point because of "Keep As-Is", so this choice has to turn it on
    // again.
    const int nullifyIndex = picker->findText(QStringLiteral("Nullify"));
    picker->setCurrentIndex(nullifyIndex);
    emit picker->activated(nullifyIndex);
    EXPECT_EQ(workbench.rule(users, email).strategy, ScrubStrategy::nullify);
    EXPECT_TRUE(workbench.rule(users, email).isEnabled);
    EXPECT_TRUE(row("email").findChild<QCheckBox*>(QStringLiteral("enableToggle"))->isChecked());
}

TEST_F(ColumnRulesPaneTest, TurningOnAKeptColumnGivesItsCategorysDefault) {
    auto& viewModel = workbench.viewModel();
    struct Case {
        const char* column;
        ScrubStrategy before;
        ScrubStrategy after;
    };
    // A category default replaces only `keepAsIs`. For example, "email" goes from `keepAsIs` to
    // `deterministicEmail`, while "phone" already has `nullify` and comes back with it.
    const Case cases[] = {
        {"email", ScrubStrategy::keepAsIs, ScrubStrategy::deterministicEmail},
        {"date_of_birth", ScrubStrategy::keepAsIs, ScrubStrategy::dateShift},
        {"plan", ScrubStrategy::keepAsIs, ScrubStrategy::hmacHash},
        {"phone", ScrubStrategy::nullify, ScrubStrategy::nullify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const auto column = workbench.columnIndex(users, c.column);
        // Puts the rule into a switched-off state with the wanted strategy, so that the click
        // below is what has to turn it on and pick the default.
        viewModel.setRuleStrategy(users, column, c.before);
        viewModel.setRuleEnabled(users, column, false);
        QTest::mouseClick(row(c.column).findChild<QCheckBox*>(QStringLiteral("enableToggle")), Qt::LeftButton);
        EXPECT_TRUE(workbench.rule(users, column).isEnabled);
        EXPECT_EQ(workbench.rule(users, column).strategy, c.after);
    }
}

TEST_F(ColumnRulesPaneTest, EditsMadeWhileThePaneIsHiddenShowWhenItReturns) {
    auto& viewModel = workbench.viewModel();
    const auto email = workbench.columnIndex(users, "email");
    pane->hide();
    // Changed through the view model while no row is on screen; the picker must show the new
    // strategy once the pane is visible again, without a further edit.
    viewModel.setRuleStrategyCoupled(users, email, ScrubStrategy::nullify);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    EXPECT_EQ(row("email").findChild<QComboBox*>(QStringLiteral("strategyPicker"))->currentText(), QStringLiteral("Nullify"));
}

TEST_F(ColumnRulesPaneTest, NotesCellShowsPathsFieldOrFirstSample) {
    auto& viewModel = workbench.viewModel();
    // The pane lists the selected table, so the selection has to change before rows of the events
    // table can be fetched.
    viewModel.setSelectedTableName(viewModel.tables()[2].name);
    users = 2;  // the rows below now read the events table
    const auto payload = workbench.columnIndex(2, "payload");
    ASSERT_EQ(workbench.rule(2, payload).detectedCategory, PIICategory::jsonb);
    viewModel.setRuleStrategy(2, payload, ScrubStrategy::jsonbPathScrub);
    // The field shows the stored list joined with a comma and a space.
    viewModel.setRuleJsonPaths(2, payload, {"$.a", "$.b"});
    auto* field = row("payload").findChild<QLineEdit*>(QStringLiteral("jsonPathsField"));
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral("$.a, $.b"));
    EXPECT_EQ(field->cursorPosition(), 0);  // long paths show from their start

    // Typing keeps the typed text in the field while the rule stores the trimmed paths.
    field->setFocus();
    // Moves the cursor to the end without selecting, so the keys are appended; the cursor stood at
    // 0 before.
    field->end(false);
    // The trailing separator opens an empty entry. It stays visible in the field but does not
    // become a path in the rule, which still has two.
    QTest::keyClicks(field, ", ");
    EXPECT_EQ(field->text(), QStringLiteral("$.a, $.b, "));
    EXPECT_EQ(workbench.rule(2, payload).jsonPaths, (std::vector<std::string>{"$.a", "$.b"}));
    QTest::keyClicks(field, "$.c ");
    EXPECT_EQ(workbench.rule(2, payload).jsonPaths, (std::vector<std::string>{"$.a", "$.b", "$.c"}));
    // Return ends the edit: the field is rewritten from the stored paths, which drops the space
    // typed after "$.c", and the cursor goes back to the start.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("$.a, $.b, $.c"));
    EXPECT_EQ(field->cursorPosition(), 0);

    // A jsonb column with another strategy shows its first sample instead.
    viewModel.setRuleStrategy(2, payload, ScrubStrategy::hmacHash);
    auto* sample = row("payload").findChild<TextLine*>(QStringLiteral("sampleText"));
    EXPECT_TRUE(sample->isVisible());
    // `field` was looked up before the strategy changed, so this relies on the row keeping its
    // widgets and only switching which one it shows.
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(sample->text().toStdString(), workbench.rule(2, payload).sampleValues.front());
}

TEST_F(ColumnRulesPaneTest, ChipsAndRowsShowCategoryConfidenceAndActivity) {
    auto& viewModel = workbench.viewModel();
    // Each of the nine rows must be in view here, because `rowForColumn` returns null for a column
    // without a row; the height set in SetUp provides the room.
    for (std::int64_t c = 0; c < 9; ++c) {
        const ColumnRule& rule = workbench.rule(users, c);
        SCOPED_TRACE(rule.columnName);
        auto* chip = pane->rowForColumn(c)->findChild<ChipLabel*>(QStringLiteral("categoryChip"));
        EXPECT_EQ(chip->text().toStdString(), displayName(rule.detectedCategory));
        if (rule.detectedCategory == PIICategory::none) {
            EXPECT_EQ(chip->text(), QStringLiteral("Clean"));
            EXPECT_EQ(chip->dotTint(), (Tint{ColorRole::secondary, 0.35}));
            EXPECT_EQ(chip->fillTint(), (Tint{ColorRole::secondary, 0.08}));
            EXPECT_EQ(chip->textTint().role, ColorRole::secondary);
        } else {
            // Red is for high confidence only; any lower confidence in a detected category gives
            // orange.
            const ColorRole role = rule.confidence == DetectionConfidence::high ? ColorRole::red : ColorRole::orange;
            EXPECT_EQ(chip->dotTint(), (Tint{role}));
            EXPECT_EQ(chip->fillTint(), (Tint{role, 0.12}));
            EXPECT_EQ(chip->textTint().role, ColorRole::primary);
        }
    }
    const auto email = workbench.columnIndex(users, "email");
    // Makes sure the loop above met at least one red chip.
    EXPECT_EQ(workbench.rule(users, email).confidence, DetectionConfidence::high);

    viewModel.setRuleStrategyCoupled(users, email, ScrubStrategy::deterministicEmail);
    EXPECT_EQ(row("email").findChild<TextLine*>(QStringLiteral("columnName"))->font().weight(), QFont::DemiBold);
    // Only one pixel near the corner is compared later, not the whole picture: the name's font
    // weight changes with the flag too, so two full pictures would differ even without the
    // background.
    const QImage active = row("email").grab().toImage();
    viewModel.setRuleEnabled(users, email, false);
    EXPECT_EQ(row("email").findChild<TextLine*>(QStringLiteral("columnName"))->font().weight(), QFont::Normal);
    const QImage inactive = row("email").grab().toImage();
    // The faint accent background sits under an active row only.
    EXPECT_NE(active.pixelColor(3, 3), inactive.pixelColor(3, 3));
}

TEST_F(ColumnRulesPaneTest, NullSafeSwitchWritesPreserveNullOnly) {
    const auto phone = workbench.columnIndex(users, "phone");
    // A copy, because the click below changes the stored rule and the old values are still needed.
    const ColumnRule before = workbench.rule(users, phone);
    auto* toggle = row("phone").findChild<SwitchToggle*>(QStringLiteral("nullSafeToggle"));
    EXPECT_EQ(toggle->isChecked(), before.preserveNull);
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Comparing the complete rule, with one field flipped, shows that the switch left the other
    // fields alone.
    ColumnRule expected = before;
    expected.preserveNull = !before.preserveNull;
    EXPECT_EQ(workbench.rule(users, phone), expected);
}

TEST_F(ColumnRulesPaneTest, FocusFlagMovesKeyboardFocusIntoTheFilter) {
    // Qt gives keyboard focus only to widgets in the active window, so the pane has to be
    // activated first.
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    // Starts from a known state, since activating the window may already have put the focus into a
    // field. The spy is created after this and so records only the changes that follow.
    pane->setColumnSearchFocused(false);
    EXPECT_FALSE(pane->isColumnSearchFocused());
    QSignalSpy changes(pane.get(), &ColumnRulesPane::columnSearchFocusedChanged);
    pane->setColumnSearchFocused(true);
    EXPECT_TRUE(pane->isColumnSearchFocused());
    // The signal may come more than once per change, so only the last value is compared.
    ASSERT_GE(changes.count(), 1);
    EXPECT_TRUE(changes.last().at(0).toBool());
    pane->setColumnSearchFocused(false);
    EXPECT_FALSE(pane->isColumnSearchFocused());
    EXPECT_FALSE(changes.last().at(0).toBool());
}

TEST(ColumnRulesPaneEmptyTest, WithoutTablesShowsTheNoTablePlaceholder) {
    testing::ensureApplication();
    testing::ScriptedPlatformServices platform;
    WorkbenchViewModel viewModel(platform);
    ColumnRulesPane pane(viewModel);
    auto* placeholder = pane.findChild<UnavailableContentView*>(QStringLiteral("noTablePlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    // The pane is never shown, so `isVisible` would be false for each child. `isVisibleTo` asks
    // whether the child would be visible once the pane is.
    EXPECT_TRUE(placeholder->isVisibleTo(&pane));
    EXPECT_EQ(placeholder->title(), QStringLiteral("No Table Selected"));
    EXPECT_EQ(placeholder->symbol(), "tablecells");
    EXPECT_EQ(placeholder->description(), QStringLiteral("Select a table from the sidebar to configure column scrub rules."));
    EXPECT_FALSE(child<TextLine>(pane, "scrubbingCount")->isVisibleTo(&pane));
}

TEST(ColumnRuleRowTest, ARowWhoseRuleIsGoneShowsNothingAndIgnoresEdits) {
    testing::LoadedWorkbench workbench;
    ASSERT_TRUE(workbench.loaded());
    auto& viewModel = workbench.viewModel();
    ColumnRuleRow row(viewModel);
    // Table 0 has no column 999, so the row is bound to a rule that does not exist.
    row.bind(0, 999);
    // A copy of the whole list, used below to show that no edit got through and later to notice
    // that another dump has been loaded.
    const auto tables = viewModel.tables();
    auto* toggle = row.findChild<QCheckBox*>(QStringLiteral("enableToggle"));
    EXPECT_FALSE(toggle->isVisibleTo(&row));
    // The signals are emitted directly because hidden controls cannot be clicked; the handlers
    // themselves have to ignore an edit without a rule.
    emit toggle->clicked(true);
    emit row.findChild<QComboBox*>(QStringLiteral("strategyPicker"))->activated(0);
    emit row.findChild<SwitchToggle*>(QStringLiteral("nullSafeToggle"))->clicked(false);
    EXPECT_EQ(viewModel.tables(), tables);

    // Bound to a real rule, then the table list is replaced by a smaller dump.
    row.bind(2, 3);
    EXPECT_TRUE(toggle->isVisibleTo(&row));
    viewModel.loadDemo(DemoDumpGenerator::DemoKind::sqliteSaaS);
    // Loading runs in the background. Waiting for changed tables as well as for the end of the
    // inspection keeps the wait from succeeding before the new list has arrived.
    ASSERT_TRUE(testing::waitUntil([&] { return !viewModel.isInspecting() && viewModel.tables() != tables; }));
    row.bind(7, 3);
    emit toggle->clicked(true);
    EXPECT_FALSE(toggle->isVisibleTo(&row));
}

TEST(ColumnRulesPaneScaleTest, WideTablesBuildRowsOnlyForWhatIsInView) {
    testing::LoadedWorkbench workbench;
    ASSERT_TRUE(workbench.loaded());
    const std::filesystem::path csv = workbench.folder() / "wide.csv";
    {
        // The enclosing block closes the stream, so the data is written out before the view model
        // opens the file.
        std::ofstream out(csv);
        for (int c = 0; c < 1500; ++c) {
            // Writes the header col_0 to col_1499, with a comma before each name but the first.
            // The second loop writes one data row with as many values.
            out << (c ? "," : "") << "col_" << c;
        }
        out << "\n";
        for (int c = 0; c < 1500; ++c) {
            out << (c ? "," : "") << c;
        }
        out << "\n";
    }
    auto& viewModel = workbench.viewModel();
    viewModel.openFile(csv);
    // The workbench starts with several tables, so a count of one tells that the CSV has replaced
    // them.
    ASSERT_TRUE(testing::waitUntil([&] { return !viewModel.isInspecting() && viewModel.tables().size() == 1; }));
    ASSERT_EQ(viewModel.tables()[0].columns.size(), 1500u);

    ColumnRulesPane pane(viewModel);
    pane.resize(1000, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_EQ(pane.listedColumnIndices().size(), 1500u);
    // The bound is loose on purpose: it only has to be far below 1500 while leaving room for the
    // rows that fit into 600 pixels.
    EXPECT_LT(pane.findChildren<ColumnRuleRow*>().size(), 40);
    EXPECT_EQ(pane.rowForColumn(1400), nullptr);
    pane.scrollToColumn(1400);
    ColumnRuleRow* far = pane.rowForColumn(1400);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->findChild<TextLine*>(QStringLiteral("columnName"))->text(), QStringLiteral("col_1400"));
    // Clicking in the row reached by scrolling shows that it edits column 1400 and not the column
    // that stood at that place before.
    QTest::mouseClick(far->findChild<QCheckBox*>(QStringLiteral("enableToggle")), Qt::LeftButton);
    EXPECT_TRUE(viewModel.tables()[0].columns[1400].isEnabled);
    // Scrolling must not pile up rows either, so the same bound holds afterwards.
    EXPECT_LT(pane.findChildren<ColumnRuleRow*>().size(), 40);
}

}  // namespace
}  // namespace veilbrook
