/*
 * Checks the small value helpers of the dump models: the string keys and display texts of the
 * enumerations, the parsing of a column rule's JSON paths, the counts and progress fraction
 * derived from struct fields, and the messages of VeilbrookError. Every test builds its own values
 * and shares no state, so the order of the tests does not matter. Expected texts are spelled out
 * in full, so a changed key or label fails here.
 */
#include <gtest/gtest.h>

#include "Models/DumpModels.h"

namespace veilbrook {
namespace {

TEST(DumpModels, EnumerationKeysRoundTripAndRejectCaseNames) {
    for (DumpFormat format : allCases<DumpFormat>) {
        EXPECT_EQ(dumpFormatFromRawValue(rawValue(format)), format);
    }
    for (PIICategory category : allCases<PIICategory>) {
        EXPECT_EQ(piiCategoryFromRawValue(rawValue(category)), category);
    }
    for (ScrubStrategy strategy : allCases<ScrubStrategy>) {
        EXPECT_EQ(scrubStrategyFromRawValue(id(strategy)), strategy);
    }
    for (ScrubPreset preset : allCases<ScrubPreset>) {
        EXPECT_EQ(scrubPresetFromRawValue(id(preset)), preset);
    }
    // The key is not the enumerator's name, and recipe files store the key, so renaming a key
    // would make existing recipes unreadable.
    EXPECT_EQ(dumpFormatFromRawValue("postgres_sql"), DumpFormat::postgresSQL);
    EXPECT_EQ(dumpFormatFromRawValue("postgresSQL"), std::nullopt);
    // Here the key is the preset's readable title, so rewording that title also changes the
    // lookup.
    EXPECT_EQ(scrubPresetFromRawValue("Dev Staging (FK-Safe)"), ScrubPreset::devStaging);
    EXPECT_EQ(scrubPresetFromRawValue("devStaging"), std::nullopt);
    // Lookup is case-sensitive: the key is "keepAsIs".
    EXPECT_EQ(scrubStrategyFromRawValue("KeepAsIs"), std::nullopt);
    EXPECT_EQ(detectionConfidenceFromRawValue("medium"), DetectionConfidence::medium);
    EXPECT_EQ(tableSourceKindFromRawValue("mixed"), TableSourceKind::mixed);
    EXPECT_EQ(tableSourceKindFromRawValue(""), std::nullopt);
}

TEST(DumpModels, TextsFollowTheTables) {
    // A category added to allCases needs this count raised as well.
    EXPECT_EQ(allCases<PIICategory>.size(), 15u);
    EXPECT_EQ(allCases<ScrubStrategy>.size(), 16u);
    EXPECT_EQ(displayName(DumpFormat::sqlite), "SQLite Database");
    EXPECT_EQ(shortBadge(DumpFormat::postgresSQL), "PG SQL");
    EXPECT_EQ(defaultOutputExtension(DumpFormat::mysqlSQL), "sql");
    EXPECT_EQ(iconName(DumpFormat::tsv), "tablecells.fill");
    EXPECT_EQ(displayName(PIICategory::date), "Date / DOB");
    EXPECT_EQ(displayName(ScrubStrategy::dateShift), "Date Shift (\u00B130d)");
    EXPECT_EQ(label(DetectionConfidence::medium), "Med");
    EXPECT_EQ(iconName(ScrubPreset::strictGDPR), "lock.shield.fill");
}

TEST(DumpModels, JsonPathsTextSplitsTrimsAndJoins) {
    ColumnRule rule{.columnName = "payload"};
    // Splitting at the commas gives " $.a ", " ", "$.b.c", "" and " "; after trimming, the three
    // blank pieces are dropped and two paths stay.
    rule.setJsonPathsText(" $.a , ,$.b.c,, ");
    EXPECT_EQ(rule.jsonPaths, (std::vector<std::string>{"$.a", "$.b.c"}));
    EXPECT_EQ(rule.jsonPathsText(), "$.a, $.b.c");
    // Trimming goes beyond ASCII: the no-break space and newline come off "$.x", and the piece
    // holding just a line separator becomes empty.
    rule.setJsonPathsText("\u00A0$.x\n,\u2028");
    EXPECT_EQ(rule.jsonPaths, (std::vector<std::string>{"$.x"}));
    rule.setJsonPathsText("   ");
    EXPECT_TRUE(rule.jsonPaths.empty());
    rule.setJsonPathsText("");
    EXPECT_TRUE(rule.jsonPaths.empty());
}

TEST(DumpModels, ActiveRulesAndTableCounts) {
    ColumnRule keep{.columnName = "a", .strategy = ScrubStrategy::keepAsIs, .isEnabled = true};
    ColumnRule disabled{.columnName = "b", .detectedCategory = PIICategory::email,
                        .strategy = ScrubStrategy::deterministicEmail, .isEnabled = false};
    ColumnRule active{.columnName = "c", .detectedCategory = PIICategory::phone, .strategy = ScrubStrategy::phone,
                      .isEnabled = true};
    // A rule is active when it is enabled and its strategy changes something; keep fails the
    // second condition, disabled the first.
    EXPECT_FALSE(keep.isActiveScrub());
    EXPECT_FALSE(disabled.isActiveScrub());
    EXPECT_TRUE(active.isActiveScrub());
    TableSchema table{.name = "users", .columns = {keep, disabled, active}};
    EXPECT_EQ(table.activeScrubColumnCount(), 1);
    // Detection ignores isEnabled, so "b" and "c" both count here although "b" is switched off.
    EXPECT_EQ(table.detectedPIIColumnCount(), 2);
}

TEST(DumpModels, FractionCompletedIsClamped) {
    // A total of zero gives 0.0 instead of a division by zero.
    EXPECT_EQ((ScrubProgress{.bytesProcessed = 500, .totalBytes = 0}.fractionCompleted()), 0.0);
    EXPECT_EQ((ScrubProgress{.bytesProcessed = 900, .totalBytes = 600}.fractionCompleted()), 1.0);
    EXPECT_EQ((ScrubProgress{.bytesProcessed = -5, .totalBytes = 600}.fractionCompleted()), 0.0);
    EXPECT_DOUBLE_EQ((ScrubProgress{.bytesProcessed = 150, .totalBytes = 600}.fractionCompleted()), 0.25);
}

TEST(DumpModels, AuditEqualityComparesEveryField) {
    ScrubAuditSummary a{.inputPath = "/in.sql", .outputPath = "/out.sql", .durationSeconds = 1.5};
    ScrubAuditSummary b = a;
    EXPECT_EQ(a, b);
    b.completedAt += std::chrono::seconds(1);
    EXPECT_NE(a, b);
    ScrubAuditSummary nan = a;
    nan.durationSeconds = std::numeric_limits<double>::quiet_NaN();
    // NaN never equals itself, so a summary with a NaN duration is unequal even to itself.
    EXPECT_NE(nan, nan);
}

TEST(VeilbrookErrorMessages, CarryTheirDetail) {
    EXPECT_STREQ(VeilbrookError::unreadableFile("x").what(), "Could not read dump file: x");
    EXPECT_STREQ(VeilbrookError::sqliteError("disk I/O").what(), "SQLite engine error: disk I/O");
    EXPECT_STREQ(VeilbrookError::invalidRecipe("bad").what(), "Invalid .veilbrook.json recipe: bad");
    EXPECT_STREQ(VeilbrookError::outputMatchesInput().what(),
                 "Output path must be different from the original input file. Veilbrook never mutates source dumps.");
    EXPECT_STREQ(VeilbrookError::cancelled().what(), "Scrub operation was cancelled.");
    EXPECT_EQ(VeilbrookError::cancelled().kind(), VeilbrookError::Kind::cancelled);
    // detail() is the bare text, without the prefix that what() puts before it.
    EXPECT_EQ(VeilbrookError::sqliteError("d").detail(), "d");
}

}  // namespace
}  // namespace veilbrook
