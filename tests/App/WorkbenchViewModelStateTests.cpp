// The workbench state itself: initial values, change notification, selection, salt, presets,
// bulk rule actions, toasts and the file viewer.

#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <cctype>

#include "Engines/PIIDetector.h"
#include "WorkbenchTestSupport.h"

namespace veilbrook::testing {
namespace {

using BottomTab = WorkbenchViewModel::BottomTab;

// Accepts exactly 64 lowercase hex digits, which at 4 bits each are 256 bits. The parameter is
// unsigned char because `std::isdigit` is undefined for negative values, which a plain char can
// hold.
bool isLowercaseHex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isdigit(c) != 0 || (c >= 'a' && c <= 'f');
           });
}

using StateTest = WorkbenchTest;

TEST_F(StateTest, NewObjectHasInitialValuesAndItsOwnSalt) {
    // Reading through a const reference also makes the compiler confirm that these getters do not
    // need a mutable object.
    const WorkbenchViewModel& vm = *viewModel;
    EXPECT_TRUE(isLowercaseHex64(vm.salt())) << vm.salt();
    EXPECT_FALSE(vm.isCustomSalt());
    EXPECT_FALSE(vm.revealSalt());
    EXPECT_EQ(vm.activePreset(), ScrubPreset::devStaging);
    EXPECT_EQ(vm.bottomTab(), BottomTab::liveDiff);
    EXPECT_FALSE(vm.inspection().has_value());
    EXPECT_TRUE(vm.tables().empty());
    EXPECT_FALSE(vm.selectedTableName().has_value());
    EXPECT_FALSE(vm.selectedTableIndex().has_value());
    EXPECT_FALSE(vm.selectedTable().has_value());
    EXPECT_EQ(vm.columnSearchText(), "");
    EXPECT_EQ(vm.focusSearchTrigger(), 0);
    EXPECT_FALSE(vm.isInspecting());
    EXPECT_FALSE(vm.isScrubbing());
    EXPECT_FALSE(vm.scrubProgress().has_value());
    EXPECT_FALSE(vm.lastAudit().has_value());
    EXPECT_FALSE(vm.errorBanner().has_value());
    EXPECT_FALSE(vm.toastMessage().has_value());
    EXPECT_FALSE(vm.showFeedbackSheet());

    // A second object on the same platform must get a different salt, which rules out a fixed
    // value or one shared through the platform.
    const WorkbenchViewModel other(platform);
    EXPECT_NE(other.salt(), vm.salt());
}

// One row of the setter table. `writeCurrentValue` has to write exactly what a new view model
// already holds and `writeNewValue` something different, because the test counts notifications on
// a fresh object.
struct SetterCase {
    const char* name;
    // A pointer to the signal itself, so a renamed signal breaks the build instead of leaving a
    // spy that counts nothing.
    void (WorkbenchViewModel::*signal)();
    std::function<void(WorkbenchViewModel&)> writeCurrentValue;
    std::function<void(WorkbenchViewModel&)> writeNewValue;
};

TEST_F(StateTest, ComparingSettersNotifyOnlyWhenTheValueChanges) {
    // For the two optional texts the new value is an empty string. It differs from no value at
    // all, so the change has to be notified.
    const std::vector<SetterCase> cases = {
        {"columnSearchText", &WorkbenchViewModel::columnSearchTextChanged,
         [](WorkbenchViewModel& vm) { vm.setColumnSearchText(""); },
         [](WorkbenchViewModel& vm) { vm.setColumnSearchText("mail"); }},
        {"salt", &WorkbenchViewModel::saltChanged, [](WorkbenchViewModel& vm) { vm.setSalt(vm.salt()); },
         [](WorkbenchViewModel& vm) { vm.setSalt(""); }},
        {"isCustomSalt", &WorkbenchViewModel::isCustomSaltChanged,
         [](WorkbenchViewModel& vm) { vm.setIsCustomSalt(false); },
         [](WorkbenchViewModel& vm) { vm.setIsCustomSalt(true); }},
        {"revealSalt", &WorkbenchViewModel::revealSaltChanged, [](WorkbenchViewModel& vm) { vm.setRevealSalt(false); },
         [](WorkbenchViewModel& vm) { vm.setRevealSalt(true); }},
        {"selectedTableName", &WorkbenchViewModel::selectedTableNameChanged,
         [](WorkbenchViewModel& vm) { vm.setSelectedTableName(std::nullopt); },
         [](WorkbenchViewModel& vm) { vm.setSelectedTableName(std::string()); }},
        {"focusSearchTrigger", &WorkbenchViewModel::focusSearchTriggerChanged,
         [](WorkbenchViewModel& vm) { vm.setFocusSearchTrigger(0); },
         [](WorkbenchViewModel& vm) { vm.setFocusSearchTrigger(1); }},
        {"bottomTab", &WorkbenchViewModel::bottomTabChanged,
         [](WorkbenchViewModel& vm) { vm.setBottomTab(BottomTab::liveDiff); },
         [](WorkbenchViewModel& vm) { vm.setBottomTab(BottomTab::audit); }},
        {"isScrubbing", &WorkbenchViewModel::isScrubbingChanged,
         [](WorkbenchViewModel& vm) { vm.setIsScrubbing(false); },
         [](WorkbenchViewModel& vm) { vm.setIsScrubbing(true); }},
        {"errorBanner", &WorkbenchViewModel::errorBannerChanged,
         [](WorkbenchViewModel& vm) { vm.setErrorBanner(std::nullopt); },
         [](WorkbenchViewModel& vm) { vm.setErrorBanner(std::string()); }},
        {"showFeedbackSheet", &WorkbenchViewModel::showFeedbackSheetChanged,
         [](WorkbenchViewModel& vm) { vm.setShowFeedbackSheet(false); },
         [](WorkbenchViewModel& vm) { vm.setShowFeedbackSheet(true); }},
    };
    for (const SetterCase& setter : cases) {
        SCOPED_TRACE(setter.name);
        // Each case gets its own view model; with a shared one, values written by earlier cases
        // could no longer count as the initial ones.
        WorkbenchViewModel vm(platform);
        QSignalSpy spy(&vm, setter.signal);
        // The expected count goes 0, 1, 1: writing the present value is silent, the new value
        // notifies once, and repeating it is silent again.
        setter.writeCurrentValue(vm);
        EXPECT_EQ(spy.count(), 0);
        setter.writeNewValue(vm);
        EXPECT_EQ(spy.count(), 1);
        setter.writeNewValue(vm);
        EXPECT_EQ(spy.count(), 1);
    }
}

TEST_F(StateTest, ReopeningTheSameFileNotifiesInspectionButNotUnchangedTables) {
    const auto dump = makeFile("three.sql", threeTableDump());
    // The spies are attached before the first opening, so each count covers both.
    QSignalSpy inspectionSpy(viewModel.get(), &WorkbenchViewModel::inspectionChanged);
    QSignalSpy tablesSpy(viewModel.get(), &WorkbenchViewModel::tablesChanged);
    QSignalSpy selectionSpy(viewModel.get(), &WorkbenchViewModel::selectedTableNameChanged);

    openAndWait(dump);
    openAndWait(dump);

    // The inspection is announced for both openings. The tables and the selection come out equal
    // the second time and are therefore announced once.
    EXPECT_EQ(inspectionSpy.count(), 2);
    EXPECT_EQ(tablesSpy.count(), 1);
    EXPECT_EQ(selectionSpy.count(), 1);
}

TEST_F(StateTest, RuleFieldWritesNotifyEveryTimeAndIgnoreIndicesOutsideTheTables) {
    openAndWait(makeFile("three.sql", threeTableDump()));
    const std::vector<TableSchema> before = viewModel->tables();
    QSignalSpy tablesSpy(viewModel.get(), &WorkbenchViewModel::tablesChanged);

    // The value already stored is written back twice, and both writes notify. Unlike the setters
    // of the workbench state, the rule setters do not compare first.
    const bool enabled = before[1].columns[1].isEnabled;
    viewModel->setRuleEnabled(1, 1, enabled);
    viewModel->setRuleEnabled(1, 1, enabled);
    EXPECT_EQ(tablesSpy.count(), 2);
    EXPECT_EQ(viewModel->tables(), before);

    viewModel->setRuleStrategy(2, 0, ScrubStrategy::nullify);
    viewModel->setRulePreserveNull(2, 0, false);
    // The text is split at the comma and the blanks around each path are dropped, giving "$.a" and
    // "$.b".
    viewModel->setRuleJsonPathsText(2, 0, " $.a , $.b ");
    // Two writes from above and three here make 5.
    EXPECT_EQ(tablesSpy.count(), 5);
    const ColumnRule& written = viewModel->tables()[2].columns[0];
    EXPECT_EQ(written.strategy, ScrubStrategy::nullify);
    EXPECT_FALSE(written.preserveNull);
    EXPECT_EQ(written.jsonPaths, (std::vector<std::string>{"$.a", "$.b"}));

    const std::vector<TableSchema> afterWrites = viewModel->tables();
    // There are three tables with three columns each, so 0 to 2 is valid. The pairs go just below
    // and just above that on each side while the other index stays valid, and the last pair is far
    // out on both.
    const std::pair<std::int64_t, std::int64_t> outside[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 3}, {99, 99}};
    for (const auto& [table, column] : outside) {
        viewModel->setRuleEnabled(table, column, true);
        viewModel->setRuleStrategy(table, column, ScrubStrategy::hmacHash);
        viewModel->setRuleJsonPaths(table, column, {"$.x"});
    }
    // Still 5: a write outside the tables is dropped without a notification, instead of announcing
    // an unchanged state.
    EXPECT_EQ(tablesSpy.count(), 5);
    EXPECT_EQ(viewModel->tables(), afterWrites);
}

TEST_F(StateTest, SelectedTableIndexFollowsTheNameAndFallsBackToTheFirstTable) {
    EXPECT_FALSE(viewModel->selectedTableIndex().has_value());
    // A name may be selected while there are no tables. It then leads to no index, since there is
    // no first table to fall back on.
    viewModel->setSelectedTableName("anything");
    EXPECT_FALSE(viewModel->selectedTableIndex().has_value());
    EXPECT_FALSE(viewModel->selectedTable().has_value());

    openAndWait(makeFile("three.sql", threeTableDump()));
    // A reference to the live tables, which stays usable because changing the selection does not
    // replace them.
    const std::vector<TableSchema>& tables = viewModel->tables();
    ASSERT_EQ(tables.size(), 3U);

    // No name and the unknown name "x" both give index 0. The real names are read from the tables,
    // so the cases hold whether or not the "public." prefix is part of them.
    const struct {
        std::optional<std::string> name;
        std::int64_t index;
    } cases[] = {{std::nullopt, 0}, {tables[1].name, 1}, {tables[2].name, 2}, {std::string("x"), 0}};
    for (const auto& selection : cases) {
        viewModel->setSelectedTableName(selection.name);
        EXPECT_EQ(viewModel->selectedTableIndex(), selection.index) << selection.name.value_or("none");
        ASSERT_TRUE(viewModel->selectedTable().has_value());
        EXPECT_EQ(*viewModel->selectedTable(), tables[static_cast<std::size_t>(selection.index)]);
    }
}

TEST_F(StateTest, BottomTabIsBuiltFromItsLabelOnly) {
    // The size is checked before the first element is read. The order matters too, since the live
    // diff is expected first.
    EXPECT_EQ(allCases<BottomTab>.size(), 2U);
    EXPECT_EQ(allCases<BottomTab>[0], BottomTab::liveDiff);
    EXPECT_EQ(label(BottomTab::liveDiff), "Live Diff Preview (20 Rows)");
    EXPECT_EQ(rawValue(BottomTab::audit), "Audit Summary");
    EXPECT_EQ(bottomTabFromRawValue("Audit Summary"), BottomTab::audit);
    EXPECT_EQ(bottomTabFromRawValue("Live Diff Preview (20 Rows)"), BottomTab::liveDiff);
    // The lookup takes the exact label: neither the enumerator's name nor the label in lower case
    // is accepted.
    EXPECT_FALSE(bottomTabFromRawValue("audit").has_value());
    EXPECT_FALSE(bottomTabFromRawValue("audit summary").has_value());
}

TEST_F(StateTest, SaltActionsToastAndLeaveRulesAndBannerAlone) {
    openAndWait(makeFile("three.sql", threeTableDump()));
    const std::vector<TableSchema> tables = viewModel->tables();
    viewModel->setErrorBanner("earlier failure");
    // Puts the salt in the state a user's own entry would leave, so that generating a new one has
    // to replace the text and also take back the custom flag.
    viewModel->setSalt("typed by hand");
    viewModel->setIsCustomSalt(true);

    viewModel->regenerateSalt();
    EXPECT_TRUE(isLowercaseHex64(viewModel->salt()));
    EXPECT_FALSE(viewModel->isCustomSalt());
    EXPECT_EQ(viewModel->toastMessage(), "Generated new 256-bit FK-safe salt");

    viewModel->copySaltToPasteboard();
    // Exactly one write is expected, and it holds the newly generated salt, not the typed one.
    EXPECT_EQ(platform.pasteboardWrites, std::vector<std::string>{viewModel->salt()});
    // Copying works while the salt is hidden and does not reveal it.
    EXPECT_FALSE(viewModel->revealSalt());
    EXPECT_EQ(viewModel->toastMessage(), "Copied salt to clipboard");

    EXPECT_EQ(viewModel->tables(), tables);
    EXPECT_EQ(viewModel->errorBanner(), "earlier failure");
}

TEST_F(StateTest, PresetRewritesOnlyDetectedColumnsOneNotificationPerField) {
    openAndWait(makeFile("people.csv", "email,note\nann@example.com,hello\nbob@example.com,world\n"));
    ASSERT_EQ(viewModel->tables().size(), 1U);
    ASSERT_EQ(viewModel->tables()[0].columns.size(), 2U);
    // The test depends on detection recognising the first column and not the second, so this is
    // required before anything is edited.
    ASSERT_EQ(viewModel->tables()[0].columns[0].detectedCategory, PIICategory::email);
    ASSERT_EQ(viewModel->tables()[0].columns[1].detectedCategory, PIICategory::none);
    // Sets fields a preset must not touch: the paths and the null handling of the detected column,
    // and a complete, enabled rule on the undetected one.
    viewModel->setRuleJsonPaths(0, 0, {"$.kept"});
    viewModel->setRulePreserveNull(0, 0, false);
    viewModel->setRuleStrategy(0, 1, ScrubStrategy::hmacHash);
    viewModel->setRuleEnabled(0, 1, true);
    // Taken after the edits, so the expected rules below contain them.
    const std::vector<TableSchema> before = viewModel->tables();
    viewModel->setErrorBanner("earlier failure");
    QSignalSpy tablesSpy(viewModel.get(), &WorkbenchViewModel::tablesChanged);

    viewModel->applyPreset(ScrubPreset::strictGDPR);

    EXPECT_EQ(viewModel->activePreset(), ScrubPreset::strictGDPR);
    // One notification for the strategy and one for the enabled flag of email. The note column
    // adds none.
    EXPECT_EQ(tablesSpy.count(), 2);
    // Asks the detector instead of naming a strategy, so the test checks that the preset is
    // applied and not which strategy it picks.
    const ScrubStrategy expected = PIIDetector::strategy(PIICategory::email, ScrubPreset::strictGDPR);
    ColumnRule expectedEmail = before[0].columns[0];
    expectedEmail.strategy = expected;
    // A preset that keeps a category as it is also disables the rule, so the two fields agree.
    expectedEmail.isEnabled = expected != ScrubStrategy::keepAsIs;
    EXPECT_EQ(viewModel->tables()[0].columns[0], expectedEmail);
    EXPECT_EQ(viewModel->tables()[0].columns[1], before[0].columns[1]);
    EXPECT_EQ(viewModel->toastMessage(), "Applied preset: Strict GDPR / HIPAA");
    EXPECT_EQ(viewModel->errorBanner(), "earlier failure");
}

TEST_F(StateTest, PresetWithoutADumpOnlyMarksAndToasts) {
    QSignalSpy tablesSpy(viewModel.get(), &WorkbenchViewModel::tablesChanged);
    viewModel->applyPreset(ScrubPreset::llmSafe);
    EXPECT_EQ(viewModel->activePreset(), ScrubPreset::llmSafe);
    // There are no rules to rewrite, yet the preset is still marked as active and the toast still
    // appears.
    EXPECT_EQ(tablesSpy.count(), 0);
    EXPECT_EQ(viewModel->toastMessage(), "Applied preset: " + std::string(id(ScrubPreset::llmSafe)));
}

// Prepares one table with three rules in different states: phone is detected, keeps its values and
// is off; date is detected, has a strategy and is off; note is undetected, has a strategy and is
// on. Each bulk action has to treat them differently.
class BulkActionTest : public WorkbenchTest {
protected:
    void SetUp() override {
        WorkbenchTest::SetUp();
        // The columns are recognised by detection, so the header names and the sample values have
        // to stay convincing for a phone number and a date.
        openAndWait(makeFile("contacts.csv",
                             "phone,birth_date,note\n+1 555 0100,1990-01-02,hello\n+1 555 0101,1985-06-07,world\n"));
        ASSERT_EQ(viewModel->tables().size(), 1U);
        const std::vector<ColumnRule>& columns = viewModel->tables()[0].columns;
        ASSERT_EQ(columns.size(), 3U);
        ASSERT_EQ(columns[0].detectedCategory, PIICategory::phone);
        ASSERT_EQ(columns[1].detectedCategory, PIICategory::date);
        ASSERT_EQ(columns[2].detectedCategory, PIICategory::none);
        // Overwrites whatever detection chose, so the tests start from known rules and do not
        // depend on the default preset.
        viewModel->setRuleStrategy(0, 0, ScrubStrategy::keepAsIs);
        viewModel->setRuleEnabled(0, 0, false);
        viewModel->setRuleStrategy(0, 1, ScrubStrategy::nullify);
        viewModel->setRuleEnabled(0, 1, false);
        viewModel->setRuleStrategy(0, 2, ScrubStrategy::constantRedact);
        viewModel->setRuleEnabled(0, 2, true);
    }
};

TEST_F(BulkActionTest, EnableAllDetectedGivesKeptColumnsTheirDefaultStrategy) {
    const std::vector<TableSchema> before = viewModel->tables();
    ToastRecorder toasts(*viewModel);
    viewModel->enableAllDetectedPII(0);
    const std::vector<ColumnRule>& columns = viewModel->tables()[0].columns;
    // Switching on a rule that keeps its values would scrub nothing, so phone also gets a
    // strategy. The date column already has one and keeps it.
    EXPECT_EQ(columns[0].strategy, ScrubStrategy::phone);
    EXPECT_TRUE(columns[0].isEnabled);
    EXPECT_EQ(columns[1].strategy, ScrubStrategy::nullify);
    EXPECT_TRUE(columns[1].isEnabled);
    // The undetected column is left alone, although it is in the same table.
    EXPECT_EQ(columns[2], before[0].columns[2]);
    EXPECT_TRUE(toasts.texts.empty());
}

TEST_F(BulkActionTest, KeepAllDisablesEveryColumnAndKeepsStrategies) {
    viewModel->keepAll(0);
    const std::vector<ColumnRule>& columns = viewModel->tables()[0].columns;
    // Covers the undetected column too, unlike the enabling action. The strategies stay, so
    // switching a rule on again restores what it did.
    for (const ColumnRule& column : columns) EXPECT_FALSE(column.isEnabled) << column.columnName;
    EXPECT_EQ(columns[0].strategy, ScrubStrategy::keepAsIs);
    EXPECT_EQ(columns[1].strategy, ScrubStrategy::nullify);
    EXPECT_EQ(columns[2].strategy, ScrubStrategy::constantRedact);
}

TEST_F(BulkActionTest, IndicesOutsideTheTablesChangeNothing) {
    const std::vector<TableSchema> before = viewModel->tables();
    QSignalSpy tablesSpy(viewModel.get(), &WorkbenchViewModel::tablesChanged);
    // There is one table, so 0 is the sole valid index; -1 and 1 are its direct neighbours.
    for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{5}}) {
        viewModel->enableAllDetectedPII(index);
        viewModel->keepAll(index);
    }
    EXPECT_EQ(tablesSpy.count(), 0);
    EXPECT_EQ(viewModel->tables(), before);
}

TEST_F(StateTest, RevealAndCancelWithoutARunReportNothing) {
    QSignalSpy toastSpy(viewModel.get(), &WorkbenchViewModel::toastMessageChanged);
    QSignalSpy bannerSpy(viewModel.get(), &WorkbenchViewModel::errorBannerChanged);
    // The path does not exist. It is handed to the platform unchanged, and the view model reports
    // nothing about it.
    viewModel->showInFolder("/nowhere/at/all.sql");
    // No run was ever started here, so there is nothing to cancel and no "Scrub cancelled" toast.
    viewModel->cancelScrub();
    EXPECT_EQ(platform.revealedFiles, std::vector<std::filesystem::path>{"/nowhere/at/all.sql"});
    EXPECT_EQ(toastSpy.count(), 0);
    EXPECT_EQ(bannerSpy.count(), 0);
}

// MARK: Toast timing, on a scaled-down interval.

class ToastTimingTest : public WorkbenchTest {
protected:
    // Passed to the view model as the time a toast stays. It has to be clearly longer than
    // `laterShowing`, so that the second toast appears while the first timer still runs.
    static constexpr std::chrono::milliseconds interval{1000};
    static constexpr int laterShowing = 300;  // ms after the first showing
};

// With the text shown at 0 and again at about 300 ms, the timers end at about 1000 and 1300 ms.
// The first one finds the text it was started for and clears it, so the second showing lasts only
// about 700 ms.
TEST_F(ToastTimingTest, SameTextShownAgainIsClearedByTheOlderTimer) {
    WorkbenchViewModel vm(platform, interval);
    QElapsedTimer clock;
    clock.start();
    vm.copySaltToPasteboard();
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= laterShowing; }));
    const qint64 secondShowing = clock.elapsed();
    // Requires the second showing before 800 ms. On a stalled machine the first timer might
    // otherwise have ended already, and the result would prove nothing.
    ASSERT_LT(secondShowing, interval.count() - 200) << "the event loop stalled; timing is meaningless";
    vm.copySaltToPasteboard();
    EXPECT_EQ(vm.toastMessage(), "Copied salt to clipboard");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.toastMessage().has_value(); }, 5000));
    const qint64 cleared = clock.elapsed();
    // Allows 5 ms because timers may fire slightly early compared with the clock.
    EXPECT_GE(cleared, interval.count() - 5);
    // Ending before the second timer could have fired shows that the first one cleared the toast.
    EXPECT_LT(cleared, secondShowing + interval.count());
}

// Here the text changes at about 300 ms, so the first timer finds a different one at 1000 ms and
// leaves it. The new text goes with its own timer at about 1300 ms.
TEST_F(ToastTimingTest, DifferentTextSurvivesTheOlderTimer) {
    WorkbenchViewModel vm(platform, interval);
    QElapsedTimer clock;
    clock.start();
    vm.copySaltToPasteboard();
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= laterShowing; }));
    const qint64 secondShowing = clock.elapsed();
    vm.regenerateSalt();

    // Past the first showing's timer, while the second one's still runs.
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= interval.count() + 150; }));
    // The check is made at about 1150 ms, between the two timers. If the loop was held up past the
    // end of the second one, the toast might rightly be gone.
    ASSERT_LT(clock.elapsed(), secondShowing + interval.count()) << "the event loop stalled; timing is meaningless";
    EXPECT_EQ(vm.toastMessage(), "Generated new 256-bit FK-safe salt");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.toastMessage().has_value(); }, 5000));
    // The toast stayed for its whole interval, counted from the second showing and with the same 5
    // ms of tolerance.
    EXPECT_GE(clock.elapsed(), secondShowing + interval.count() - 5);
}

}  // namespace
}  // namespace veilbrook::testing
