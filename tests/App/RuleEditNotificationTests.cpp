// What the views hear of rule edits: one rulesEdited() per edit or bulk action, naming the rules
// it wrote (a preset or recipe: those it changed), heard after every tablesChanged() of that
// action; a newly opened dump is announced as replaced tables instead.

#include <QSignalSpy>

#include "WorkbenchTestSupport.h"

namespace veilbrook::testing {
namespace {

using Edit = std::pair<std::int64_t, std::int64_t>;

// Every rulesEdited() heard, as lists of (table, column), and how many tablesChanged() had
// been heard by then.
class RuleEditRecorder {
public:
    explicit RuleEditRecorder(WorkbenchViewModel& viewModel) {
        QObject::connect(&viewModel, &WorkbenchViewModel::tablesChanged, &context_, [this] { ++tablesChanged; });
        QObject::connect(&viewModel, &WorkbenchViewModel::rulesEdited, &context_, [this](const RuleEditSet& edits) {
            std::vector<Edit> named;
            for (const std::int64_t table : edits.tables()) {
                EXPECT_TRUE(edits.touchesTable(table));
                for (const std::int64_t column : edits.columns(table)) named.emplace_back(table, column);
            }
            heard.push_back(named);
            tablesChangedWhenHeard.push_back(tablesChanged);
        });
    }
    std::vector<std::vector<Edit>> heard;
    std::vector<int> tablesChangedWhenHeard;
    int tablesChanged = 0;

private:
    QObject context_;
};

class RuleEditNotificationTest : public WorkbenchTest {
protected:
    void SetUp() override {
        WorkbenchTest::SetUp();
        openAndWait(makeFile("three.sql", threeTableDump()));
        ASSERT_EQ(viewModel->tables().size(), 3U);
        for (const TableSchema& table : viewModel->tables()) {
            ASSERT_EQ(table.columns[1].detectedCategory, PIICategory::email);
            ASSERT_EQ(table.columns[2].detectedCategory, PIICategory::none);
        }
        // Everything off, so that the actions below have something to change.
        for (std::int64_t t = 0; t < 3; ++t) viewModel->keepAll(t);
    }
};

TEST_F(RuleEditNotificationTest, EachActionIsHeardOnceWithTheRulesItChanged) {
    struct Case {
        const char* name;
        std::function<void(WorkbenchViewModel&)> act;
        std::vector<Edit> expected;
    };
    const std::vector<Case> cases = {
        {"single write", [](WorkbenchViewModel& vm) { vm.setRuleStrategy(1, 2, ScrubStrategy::nullify); }, {{1, 2}}},
        {"single write of an equal value", [](WorkbenchViewModel& vm) { vm.setRuleEnabled(0, 0, false); }, {{0, 0}}},
        {"preset", [](WorkbenchViewModel& vm) { vm.applyPreset(ScrubPreset::strictGDPR); }, {{0, 1}, {1, 1}, {2, 1}}},
        {"enable detected", [](WorkbenchViewModel& vm) { vm.enableAllDetectedPII(2); }, {{2, 1}}},
        {"keep all", [](WorkbenchViewModel& vm) { vm.keepAll(0); }, {{0, 0}, {0, 1}, {0, 2}}},
    };
    for (const Case& c : cases) {
        RuleEditRecorder recorder(*viewModel);
        c.act(*viewModel);
        // The views hear of it once, when the action's writes are all done.
        ASSERT_EQ(recorder.heard.size(), 1U) << c.name;
        EXPECT_EQ(recorder.heard[0], c.expected) << c.name;
        EXPECT_EQ(recorder.tablesChangedWhenHeard[0], recorder.tablesChanged) << c.name;
    }
}

TEST_F(RuleEditNotificationTest, PresetsThatChangeNothingAreNotHeard) {
    RuleEditRecorder recorder(*viewModel);
    viewModel->applyPreset(ScrubPreset::strictGDPR);
    viewModel->applyPreset(ScrubPreset::strictGDPR);
    viewModel->enableAllDetectedPII(1);
    EXPECT_EQ(recorder.heard.size(), 2U);  // the second preset changed nothing
    EXPECT_GT(recorder.tablesChanged, 6);  // yet every field write still notified `tables`
}

TEST_F(RuleEditNotificationTest, RecipeImportIsHeardOnceWithTheColumnsItChanged) {
    std::vector<TableSchema> edited = viewModel->tables();
    edited[1].columns[2].strategy = ScrubStrategy::constantRedact;
    edited[1].columns[2].isEnabled = true;
    const std::filesystem::path recipe =
        makeFile("rules.veilbrook.json", ScrubRecipe::make(DumpFormat::postgresSQL, std::nullopt, edited).toJSON());
    platform.openPanelAnswers.push_back(recipe);
    RuleEditRecorder recorder(*viewModel);

    viewModel->importRecipe();

    ASSERT_EQ(recorder.heard.size(), 1U);
    EXPECT_EQ(recorder.heard[0], (std::vector<Edit>{{1, 2}}));
    EXPECT_EQ(recorder.tablesChangedWhenHeard[0], recorder.tablesChanged);
}

TEST_F(RuleEditNotificationTest, OpeningAnotherDumpReplacesTheTablesWithoutNamingRules) {
    RuleEditRecorder recorder(*viewModel);
    QSignalSpy replaced(viewModel.get(), &WorkbenchViewModel::tablesReplaced);
    openAndWait(makeFile("people.csv", "email,note\nann@example.com,hello\n"));
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_EQ(recorder.tablesChanged, 1);
    EXPECT_TRUE(recorder.heard.empty());
}

}  // namespace
}  // namespace veilbrook::testing
