// The rules of the product behind the column rules pane and the live preview, without widgets:
// the couplings of the enable toggle and the strategy picker, the column filter, and what the
// preview makes of sample rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ColumnRules.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/RuleOperations.h"
#include "WorkbenchTestSupport.h"

namespace veilbrook {
namespace {

using RuleOperations::DiffCell;
using testing::makeRule;

// Opens a small CSV through the view model before each test, so the couplings act on rules that
// loading and detection have produced rather than on rules built by hand.
class RuleCouplingTest : public testing::WorkbenchTest {
protected:
    void SetUp() override {
        WorkbenchTest::SetUp();
        openAndWait(makeFile("users.csv", testing::usersCSV(3)));
        // A fatal failure in SetUp keeps the test body from running, so rule() below may index
        // table 0 without a check.
        ASSERT_EQ(viewModel->tables().size(), 1u);
    }
    // Looks the rule up anew on each call, so an expectation placed after an edit sees what that
    // edit wrote. The column has to exist, as the index is not checked.
    const ColumnRule& rule(std::int64_t column) const {
        return viewModel->tables()[0].columns[static_cast<std::size_t>(column)];
    }
    static constexpr std::int64_t email = 1;
    static constexpr std::int64_t note = 2;
};

// The coupled toggle picks a strategy only when it finds keep as-is: the detected category decides
// which one, and a column without a category falls back to the hash.
TEST_F(RuleCouplingTest, TurningAColumnOnNeverLeavesItOnWithKeepAsIs) {
    ASSERT_EQ(rule(email).detectedCategory, PIICategory::email);
    ASSERT_EQ(rule(note).detectedCategory, PIICategory::none);
    struct Case {
        const char* name;
        std::int64_t column;
        ScrubStrategy before;
        ScrubStrategy after;
    };
    const Case cases[] = {
        {"a detected column gets its category's default", email, ScrubStrategy::keepAsIs, ScrubStrategy::deterministicEmail},
        {"an uncategorised column gets a hash", note, ScrubStrategy::keepAsIs, ScrubStrategy::hmacHash},
        {"a chosen strategy stays", email, ScrubStrategy::nullify, ScrubStrategy::nullify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain setters put the rule into the case's starting state whatever came before. This
        // matters because the cases share one view model: the first leaves the email column with
        // deterministicEmail, and the third needs it to start from nullify.
        viewModel->setRuleStrategy(0, c.column, c.before);
        viewModel->setRuleEnabled(0, c.column, false);
        viewModel->setRuleEnabledCoupled(0, c.column, true);
        EXPECT_TRUE(rule(c.column).isEnabled);
        EXPECT_EQ(rule(c.column).strategy, c.after);
        EXPECT_TRUE(rule(c.column).isActiveScrub());

        // Turning it off again keeps the strategy it has.
        viewModel->setRuleEnabledCoupled(0, c.column, false);
        EXPECT_FALSE(rule(c.column).isEnabled);
        EXPECT_EQ(rule(c.column).strategy, c.after);
    }
}

TEST_F(RuleCouplingTest, ChoosingKeepAsIsTurnsAColumnOffAndAnyOtherStrategyOn) {
    viewModel->setRuleStrategyCoupled(0, email, ScrubStrategy::keepAsIs);
    EXPECT_FALSE(rule(email).isEnabled);
    EXPECT_EQ(rule(email).strategy, ScrubStrategy::keepAsIs);

    // One call has to write both fields; no separate enabling call follows.
    viewModel->setRuleStrategyCoupled(0, note, ScrubStrategy::constantRedact);
    EXPECT_TRUE(rule(note).isEnabled);
    EXPECT_EQ(rule(note).strategy, ScrubStrategy::constantRedact);

    // Indices that name no rule write nothing.
    const std::vector<TableSchema> before = viewModel->tables();
    // The first call has a valid table but a column past its end. The second has column 0 of a
    // table that does not exist, since only table 0 is loaded.
    viewModel->setRuleStrategyCoupled(0, 9, ScrubStrategy::hmacHash);
    viewModel->setRuleEnabledCoupled(3, 0, true);
    EXPECT_EQ(viewModel->tables(), before);
}

// A query is trimmed, lowercased and looked for inside the name, the category label and the
// strategy label. "EMAIL" finds column 1 by its name, column 2 by its category and column 3 by its
// strategy.
TEST(ColumnFilterTest, KeepsColumnsByNameThenCategoryThenStrategyInTableOrder) {
    TableSchema table;
    // Columns 0, 1 and 5 are given only a name, so makeRule's defaults supply their category and
    // strategy. The "clean" and "keep" cases depend on those defaults.
    table.columns = {
        makeRule({.name = "id"}),
        makeRule({.name = "user_email"}),
        makeRule({.name = "contact", .category = PIICategory::email, .strategy = ScrubStrategy::hmacHash}),
        makeRule({.name = "notes", .category = PIICategory::genericPII, .strategy = ScrubStrategy::deterministicEmail}),
        makeRule({.name = "dob", .category = PIICategory::date, .strategy = ScrubStrategy::dateShift}),
        makeRule({.name = "ÉTAT_civil"}),
    };
    struct Case {
        const char* query;
        // Indices into table.columns, not positions in the filtered list. The comparison is
        // ordered, and a column that matches twice, like column 4 for "date", is listed once.
        std::vector<std::int64_t> kept;
    };
    const Case cases[] = {
        {"EMAIL", {1, 2, 3}},
        {"", {0, 1, 2, 3, 4, 5}},
        {"   \n", {0, 1, 2, 3, 4, 5}},
        {"  clean ", {0, 1, 5}},        // the category "Clean"
        {"keep", {0, 1, 5}},            // the strategy "Keep As-Is"
        {"date", {4}},                  // "Date / DOB" and "Date Shift"
        {"état", {5}},                  // lowercased beyond ASCII
        {"nothing-matches", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(RuleOperations::filteredColumnIndices(table, c.query), c.kept);
    }
}

// Enabled does not mean that values change: with keepAsIs the rule is on and still leaves every
// cell alone.
ColumnRule activeRule(ScrubStrategy strategy, bool preserveNull = true) {
    return makeRule({.name = "c", .strategy = strategy, .enabled = true, .preserveNull = preserveNull});
}

TEST(DiffCellTest, CellsFollowTheRuleLikeTheScrubWould) {
    const DeterministicScrubber scrubber("fixed-salt");
    // Column 0 holds a value and column 1 a NULL. Any higher index lies beyond the row, which the
    // case with column 5 uses.
    const SampleRow row{std::string("ada@example.com"), std::nullopt};
    const ColumnRule disabled =
        makeRule({.name = "c", .strategy = ScrubStrategy::deterministicEmail, .enabled = false});
    // A NULL that is not preserved is scrubbed as if it were empty text. The expected fake
    // therefore comes from the same scrubber, and so the same salt, instead of being written out
    // as a literal.
    const std::string fakeOfEmpty = *scrubber.scrub(std::string_view(), activeRule(ScrubStrategy::hmacHash, false));
    struct Case {
        const char* name;
        std::size_t column;
        ColumnRule rule;
        // The original value, the value after the scrub, and whether the two differ.
        DiffCell expected;
    };
    const Case cases[] = {
        {"disabled column is never scrubbed", 0, disabled, {"ada@example.com", "ada@example.com", false}},
        {"kept column is never scrubbed", 0, activeRule(ScrubStrategy::keepAsIs), {"ada@example.com", "ada@example.com", false}},
        {"nullify turns a value into NULL", 0, activeRule(ScrubStrategy::nullify), {"ada@example.com", std::nullopt, true}},
        {"NULL stays NULL when preserved", 1, activeRule(ScrubStrategy::hmacHash), {std::nullopt, std::nullopt, false}},
        {"NULL is faked when not preserved", 1, activeRule(ScrubStrategy::hmacHash, false), {std::nullopt, fakeOfEmpty, true}},
        {"nullify keeps an unpreserved NULL", 1, activeRule(ScrubStrategy::nullify, false), {std::nullopt, std::nullopt, false}},
        {"beyond a short row is NULL", 5, activeRule(ScrubStrategy::hmacHash), {std::nullopt, std::nullopt, false}},
        {"redaction replaces a value", 0, activeRule(ScrubStrategy::constantRedact), {"ada@example.com", "[REDACTED]", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuleOperations::diffCell(scrubber, row, c.column, c.rule), c.expected);
    }
    // A rule that leaves a value as it was shows it unchanged.
    const SampleRow redacted{std::string("[REDACTED]")};
    // The rule does run here, but its output equals its input, so the changed flag follows the
    // values and not the fact that a rule was applied.
    EXPECT_EQ(RuleOperations::diffCell(scrubber, redacted, 0, activeRule(ScrubStrategy::constantRedact)),
              (DiffCell{"[REDACTED]", "[REDACTED]", false}));
}

TEST(DiffCellTest, AValueTheScrubWouldRefuseIsShownUnchanged) {
    const DeterministicScrubber scrubber("fixed-salt");
    // A JSON string inside 600 nested arrays, which is too deep for the scrubber to accept.
    const std::string tooDeep = std::string(600, '[') + "\"ada@example.com\"" + std::string(600, ']');
    const ColumnRule rule = activeRule(ScrubStrategy::jsonbPathScrub);
    // Shows first that the scrubber itself throws on this value. Without this, the next check
    // could pass merely because the scrub found nothing to replace.
    ASSERT_THROW((void)scrubber.scrub(tooDeep, rule), UnscrubbableValueError);
    // The exception must not leave diffCell. An unchanged cell can therefore also stand for a
    // value that the scrub refuses.
    EXPECT_EQ(RuleOperations::diffCell(scrubber, SampleRow{tooDeep}, 0, rule), (DiffCell{tooDeep, tooDeep, false}));
}

TEST(DiffCellTest, PreviewShowsTheFirstTwentyRowsAndRescrubsOneColumnAlike) {
    const DeterministicScrubber scrubber("fixed-salt");
    TableSchema table;
    table.columns = {makeRule({.name = "id"}),
                     makeRule({.name = "email", .category = PIICategory::email,
                               .strategy = ScrubStrategy::deterministicEmail})};
    for (int i = 0; i < 25; ++i) {
        // 25 rows exceed the preview's limit, and each id equals its row number, so the id check
        // below also proves that the first rows are kept in order.
        table.sampleRows.push_back({std::to_string(i), "user" + std::to_string(i) + "@example.com"});
    }
    table.sampleRows[3] = {std::string("3")};  // a short row

    const auto cells = RuleOperations::previewCells(scrubber, table);
    ASSERT_EQ(cells.size(), RuleOperations::maximumPreviewRows);
    // Scrubbing one column again has to give the same cells as that column in the full preview, or
    // replacing a single column after a rule edit would show different values.
    const auto emails = RuleOperations::previewColumnCells(scrubber, table, 1);
    ASSERT_EQ(emails.size(), RuleOperations::maximumPreviewRows);
    for (std::size_t r = 0; r < cells.size(); ++r) {
        // Row 3 has only one value but still yields two cells: a row is filled up to the table's
        // column count.
        ASSERT_EQ(cells[r].size(), 2u);
        EXPECT_EQ(cells[r][0], (DiffCell{std::to_string(r), std::to_string(r), false}));
        EXPECT_EQ(cells[r][1], emails[r]);
        // The missing email in row 3 reads as NULL and stays NULL, so it is the one email cell
        // that does not count as changed.
        EXPECT_EQ(cells[r][1].changed, r != 3) << r;
    }
    // A column the table lacks gives no cells at all, unlike a column beyond a short row, which
    // gives a NULL cell.
    EXPECT_TRUE(RuleOperations::previewColumnCells(scrubber, table, 2).empty());
    EXPECT_TRUE(RuleOperations::previewCells(scrubber, TableSchema{}).empty());
}

}  // namespace
}  // namespace veilbrook
