/*
 * Tests the operations that rewrite column rules in bulk and the check that the rules suit their
 * columns. applyPreset derives strategy and enabled flag from a column's detected category,
 * applyRecipe copies saved settings onto columns matched by name, and checkRulesFitColumns throws
 * when an enabled rule would nullify a NOT NULL column. Both rewriting operations change the
 * tables in place and report how many columns they wrote. The tests therefore compare what changed
 * as well as what must stay.
 */
#include "Engines/RuleOperations.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Engines/PIIDetector.h"
#include "ColumnRules.h"

namespace veilbrook {
namespace {

// A detected column whose other fields the operations must keep: none of them is at its default.
ColumnRule detected(testing::RuleFields fields) {
    // Assigned after the caller's fields have arrived, so these four values win over anything a
    // test passes for them.
    fields.confidence = DetectionConfidence::high;
    fields.preserveNull = false;
    fields.jsonPaths = {"$.a"};
    fields.samples = {"sample"};
    return testing::makeRule(std::move(fields));
}

TEST(ApplyPreset, RewritesDetectedColumnsAndEnablesExactlyTheMutatingOnes) {
    for (const ScrubPreset preset : allCases<ScrubPreset>) {
        for (const PIICategory category : allCases<PIICategory>) {
            // A column without a category is not rewritten by a preset, so the count of 1 expected
            // below would not hold for it.
            if (category == PIICategory::none) continue;
            SCOPED_TRACE(std::string(rawValue(preset)) + " / " + std::string(rawValue(category)));
            // Start from the opposite of what the preset will decide, so every write shows.
            const ScrubStrategy expected = PIIDetector::strategy(category, preset);
            const bool expectedEnabled = expected != ScrubStrategy::keepAsIs;
            std::vector<TableSchema> tables{TableSchema{.name = "t",
                                                        .columns = {detected({.name = "c",
                                                                              .category = category,
                                                                              .strategy = ScrubStrategy::nullify,
                                                                              .enabled = !expectedEnabled})}}};

            // The column counts as written even where the preset settles on keepAsIs and thereby
            // disables the rule.
            EXPECT_EQ(RuleOperations::applyPreset(tables, preset), 1);
            const ColumnRule& rule = tables[0].columns[0];
            EXPECT_EQ(rule.strategy, expected);
            EXPECT_EQ(rule.isEnabled, expectedEnabled);
            // A preset decides only strategy and enabled flag; paths, null handling and category
            // must come through unchanged.
            EXPECT_EQ(rule.jsonPaths, std::vector<std::string>{"$.a"});
            EXPECT_FALSE(rule.preserveNull);
            EXPECT_EQ(rule.detectedCategory, category);
        }
    }
}

TEST(ApplyPreset, StrictGDPRLeavesUndetectedColumnsAlone) {
    // Carries a strategy but no category. Comparing the whole rule afterwards catches a write to
    // any of its fields.
    const ColumnRule undetected = detected({.name = "note", .strategy = ScrubStrategy::constantRedact});
    std::vector<TableSchema> tables{TableSchema{
        .name = "users", .columns = {detected({.name = "email", .category = PIICategory::email}), undetected}}};
    EXPECT_EQ(RuleOperations::applyPreset(tables, ScrubPreset::strictGDPR), 1);
    EXPECT_EQ(tables[0].columns[0].strategy, PIIDetector::strategy(PIICategory::email, ScrubPreset::strictGDPR));
    EXPECT_EQ(tables[0].columns[1], undetected);
}

TEST(ApplyPreset, NeverNullifiesAColumnDeclaredNotNull) {
    struct Case {
        const char* declaredType;
        bool notNull;
        PIICategory category;
        ScrubStrategy expected;
    };
    // The replacement for nullify depends on the declared type. A phone column gets constantRedact
    // as character varying(40), but the phone strategy as bigint, where a redaction text would not
    // fit. An array type such as text[] does not count as plain text and gets hmacHash. The last
    // row is the control: the same category without NOT NULL is still nullified.
    const std::vector<Case> cases{
        {"character varying(40)", true, PIICategory::phone, ScrubStrategy::constantRedact},
        {"TEXT", true, PIICategory::address, ScrubStrategy::constantRedact},
        {"", true, PIICategory::ssn, ScrubStrategy::constantRedact},
        {"bigint", true, PIICategory::phone, ScrubStrategy::phone},
        {"date", true, PIICategory::creditCard, ScrubStrategy::creditCard},
        {"text[]", true, PIICategory::secretToken, ScrubStrategy::hmacHash},
        {"varchar(40)", false, PIICategory::phone, ScrubStrategy::nullify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.declaredType) + (c.notNull ? " NOT NULL" : ""));
        const ColumnRule rule =
            detected({.name = "c", .category = c.category, .declaredType = c.declaredType, .notNull = c.notNull});
        std::vector<TableSchema> tables{TableSchema{.name = "t", .columns = {rule}}};
        RuleOperations::applyPreset(tables, ScrubPreset::strictGDPR);
        EXPECT_EQ(tables[0].columns[0].strategy, c.expected);
        EXPECT_TRUE(tables[0].columns[0].isEnabled);
        // Ties the two operations together: whatever applyPreset chooses has to pass the check,
        // including the nullify on the nullable column.
        EXPECT_NO_THROW(RuleOperations::checkRulesFitColumns(tables));
    }
}

TEST(CheckRulesFitColumns, RefusesAnEnabledNullifyOnANotNullColumnByName) {
    const ColumnRule phone = detected(
        {.name = "mobile", .category = PIICategory::phone, .strategy = ScrubStrategy::nullify, .notNull = true});
    std::vector<TableSchema> tables{TableSchema{.name = "public.users", .columns = {phone}}};
    // Caught by hand rather than with EXPECT_THROW, because the kind and the message are examined
    // as well.
    try {
        RuleOperations::checkRulesFitColumns(tables);
        FAIL() << "a NOT NULL column was allowed to be nullified";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::invalidRule);
        // The message has to name both column and table, so that the offending rule can be found
        // among many.
        EXPECT_NE(std::string(error.what()).find("mobile"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("public.users"), std::string::npos);
    }
    // Only the flag changes between the two calls, so a disabled nullify is accepted on the very
    // column that was just refused.
    tables[0].columns[0].isEnabled = false;
    EXPECT_NO_THROW(RuleOperations::checkRulesFitColumns(tables));
}

TEST(ApplyRecipe, CopiesFourFieldsOntoExactNameMatchesOnly) {
    const ColumnRule email =
        detected({.name = "email", .category = PIICategory::email, .strategy = ScrubStrategy::deterministicEmail});
    const ColumnRule name =
        detected({.name = "name", .category = PIICategory::fullName, .strategy = ScrubStrategy::fullName});
    // Both tables hold the same email rule, but "Orders" differs from the recipe's table name by
    // its capital letter.
    std::vector<TableSchema> tables{TableSchema{.name = "users", .columns = {email, name}},
                                    TableSchema{.name = "Orders", .columns = {email}}};

    ScrubRecipe recipe;
    recipe.format = DumpFormat::csv;  // another dump's format does not matter
    recipe.salt = "team-salt";
    // Of the four columns listed only users.email matches. The others miss by the case of the
    // column name, by a column that does not exist and by the case of the table name, and each
    // asks for nullify, so a wrong match would show.
    recipe.tables = {
        {.tableName = "users",
         .columns = {{.columnName = "email", .strategy = ScrubStrategy::hmacHash, .jsonPaths = {"$.x", "$.y"},
                      .preserveNull = true, .isEnabled = false},
                     {.columnName = "Name", .strategy = ScrubStrategy::nullify, .isEnabled = true},
                     {.columnName = "absent", .strategy = ScrubStrategy::nullify, .isEnabled = true}}},
        {.tableName = "orders", .columns = {{.columnName = "email", .strategy = ScrubStrategy::nullify}}},
    };

    const RuleOperations::RecipeApplication applied = RuleOperations::applyRecipe(tables, recipe);
    // The salt is handed back for the caller to use, since the tables have no place for it.
    EXPECT_EQ(applied.salt, std::optional<std::string>("team-salt"));
    EXPECT_EQ(applied.columnsWritten, 1);

    // Built from the original rule with just the four copied fields replaced, so the comparison
    // below fails if any other field is touched.
    ColumnRule expected = email;
    expected.strategy = ScrubStrategy::hmacHash;
    expected.jsonPaths = {"$.x", "$.y"};
    expected.preserveNull = true;
    expected.isEnabled = false;
    EXPECT_EQ(tables[0].columns[0], expected);  // category, confidence and samples kept
    EXPECT_EQ(tables[0].columns[1], name);      // "Name" is not "name"
    EXPECT_EQ(tables[1].columns[0], email);     // "orders" is not "Orders"
}

TEST(ApplyRecipe, EmptyOrMissingSaltKeepsTheCurrentOne) {
    // No tables are needed, because the salt is returned independently of any column match.
    std::vector<TableSchema> tables;
    ScrubRecipe recipe;
    recipe.salt = "";
    // An empty optional tells the caller to go on with the salt it has.
    EXPECT_FALSE(RuleOperations::applyRecipe(tables, recipe).salt.has_value());
    recipe.salt.reset();
    EXPECT_FALSE(RuleOperations::applyRecipe(tables, recipe).salt.has_value());
}

}  // namespace
}  // namespace veilbrook
