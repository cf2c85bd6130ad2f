/*
 * Pins the recipe file format from both sides: the exact bytes that ScrubRecipe writes, and what
 * it accepts or refuses when reading. The writing tests build on twoTables and fixedRecipe, whose
 * fixed creation time keeps the output independent of the clock. The reading tests start from one
 * valid text and change a single part of it through edited, so a failure points at that part. A
 * refused text is reported as RecipeDecodingError.
 */
#include <gtest/gtest.h>

#include "Models/ScrubRecipe.h"

namespace veilbrook {
namespace {

using namespace std::chrono;

// The columns mix enabled and disabled rules with keepAsIs and real strategies, so a recipe that
// dropped inactive columns would show up as a wrong count. "phone" is disabled and the first "id"
// is both disabled and kept.
std::vector<TableSchema> twoTables() {
    auto rule = [](std::string name, ScrubStrategy strategy, bool enabled) {
        return ColumnRule{.columnName = std::move(name), .strategy = strategy, .isEnabled = enabled};
    };
    ColumnRule json = rule("meta", ScrubStrategy::jsonbPathScrub, true);
    // The slash in the first path lets the writer test cover escaping inside an array too.
    json.jsonPaths = {"$.user/email", "$.b"};
    return {
        TableSchema{.name = "users",
                    .columns = {rule("id", ScrubStrategy::keepAsIs, false),
                                rule("email", ScrubStrategy::deterministicEmail, true), json}},
        TableSchema{.name = "public.orders",
                    .columns = {rule("id", ScrubStrategy::keepAsIs, true), rule("phone", ScrubStrategy::phone, false),
                                rule("card", ScrubStrategy::nullify, true)}},
    };
}

// make stamps the current time, so createdAt is overwritten with noon UTC on 1 March 2025; without
// that the expected text could not be a constant.
ScrubRecipe fixedRecipe(std::optional<std::string> salt) {
    ScrubRecipe recipe = ScrubRecipe::make(DumpFormat::postgresSQL, std::move(salt), twoTables());
    recipe.createdAt = sys_days(2025y / March / 1) + 12h;
    return recipe;
}

TEST(ScrubRecipe, MakeKeepsEveryTableAndColumnUnfiltered) {
    const ScrubRecipe recipe = ScrubRecipe::make(DumpFormat::csv, "s", twoTables());
    EXPECT_EQ(recipe.version, 1);
    ASSERT_EQ(recipe.tables.size(), 2u);
    EXPECT_EQ(recipe.tables[0].columns.size(), 3u);
    EXPECT_EQ(recipe.tables[1].columns.size(), 3u);
    EXPECT_EQ(recipe.tables[0].columns[2].jsonPaths, (std::vector<std::string>{"$.user/email", "$.b"}));
    EXPECT_FALSE(recipe.tables[1].columns[1].isEnabled);
    // The clock is read once inside make and again here, so the two may differ; five seconds of
    // slack covers a slow run.
    EXPECT_LE(abs(recipe.createdAt - floor<seconds>(system_clock::now())), seconds(5));
}

TEST(ScrubRecipe, WritesSortedPrettyJSONWithEscapedSlashes) {
    const std::string text = fixedRecipe("a/b").toJSON();
    // Keys are in alphabetical order at every level, the indent is two spaces, an empty array
    // stays on one line and no newline follows the last brace. The raw string keeps the backslash
    // of "a\/b" literal; in JSON that escape means the same as a plain slash.
    const std::string expected = R"({
  "createdAt": "2025-03-01T12:00:00Z",
  "format": "postgres_sql",
  "salt": "a\/b",
  "tables": [
    {
      "columns": [
        {
          "columnName": "id",
          "isEnabled": false,
          "jsonPaths": [],
          "preserveNull": true,
          "strategy": "keepAsIs"
        },
        {
          "columnName": "email",
          "isEnabled": true,
          "jsonPaths": [],
          "preserveNull": true,
          "strategy": "deterministicEmail"
        },
        {
          "columnName": "meta",
          "isEnabled": true,
          "jsonPaths": [
            "$.user\/email",
            "$.b"
          ],
          "preserveNull": true,
          "strategy": "jsonbPathScrub"
        }
      ],
      "tableName": "users"
    },
    {
      "columns": [
        {
          "columnName": "id",
          "isEnabled": true,
          "jsonPaths": [],
          "preserveNull": true,
          "strategy": "keepAsIs"
        },
        {
          "columnName": "phone",
          "isEnabled": false,
          "jsonPaths": [],
          "preserveNull": true,
          "strategy": "phone"
        },
        {
          "columnName": "card",
          "isEnabled": true,
          "jsonPaths": [],
          "preserveNull": true,
          "strategy": "nullify"
        }
      ],
      "tableName": "public.orders"
    }
  ],
  "version": 1
})";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(fixedRecipe("a/b").toJSON(), text) << "the same recipe writes the same bytes";
}

TEST(ScrubRecipe, RoundTripsWithAndWithoutSalt) {
    // The first salt combines a non-ASCII letter with a slash, so both must survive writing and
    // reading; the second is absent, and then the key is left out rather than written as null.
    for (const std::optional<std::string>& salt : {std::optional<std::string>("s\u00E9l/t"), std::optional<std::string>()}) {
        const ScrubRecipe recipe = fixedRecipe(salt);
        const std::string text = recipe.toJSON();
        EXPECT_EQ(text.find("\"salt\"") != std::string::npos, salt.has_value());
        EXPECT_EQ(ScrubRecipe::fromJSON(text), recipe);
    }
}

// A minimal valid recipe; each rejection case below edits one part of it.
constexpr std::string_view validRecipe = R"({"version": 1, "format": "mysql_sql", "createdAt": "2025-03-01T12:00:00Z",
  "tables": [{"tableName": "t", "columns": [{"columnName": "c", "strategy": "keepAsIs", "jsonPaths": [],
  "preserveNull": false, "isEnabled": true}]}]})";

// Replaces the first occurrence of from. If from is missing, the expectation fails and replace
// then throws std::out_of_range for the npos position, so a mistyped case cannot pass as an
// unedited recipe.
std::string edited(std::string_view from, std::string_view to) {
    std::string text(validRecipe);
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return text;
}

TEST(ScrubRecipe, ReadingAcceptsUnknownKeysAnyVersionAndPlainSlashes) {
    const ScrubRecipe plain = ScrubRecipe::fromJSON(validRecipe);
    EXPECT_EQ(plain.format, DumpFormat::mysqlSQL);
    EXPECT_FALSE(plain.salt);
    EXPECT_EQ(plain.createdAt, sys_days(2025y / March / 1) + 12h);
    ASSERT_EQ(plain.tables.at(0).columns.size(), 1u);
    // The text says false while a ColumnRule left at its defaults is written as true, so this
    // proves that the value comes from the file.
    EXPECT_FALSE(plain.tables[0].columns[0].preserveNull);

    // Entries 0, 3 and 4 are looked up by index below, so new cases belong at the end.
    const std::vector<std::string> accepted = {
        edited("\"version\": 1", "\"version\": 2"),
        edited("\"version\": 1", "\"version\": 1, \"comment\": \"hi\""),
        edited("\"isEnabled\": true", "\"isEnabled\": true, \"note\": 5"),
        edited("\"jsonPaths\": []", "\"jsonPaths\": [\"$.a/b\", \"$.c\\/d\"]"),
        edited("12:00:00Z", "14:00:00+02:00"),
        edited("\"version\": 1", "\"version\": 1, \"salt\": null"),
    };
    for (const std::string& text : accepted) {
        EXPECT_NO_THROW(ScrubRecipe::fromJSON(text)) << text;
    }
    EXPECT_EQ(ScrubRecipe::fromJSON(accepted[0]).version, 2);
    EXPECT_EQ(ScrubRecipe::fromJSON(accepted[3]).tables[0].columns[0].jsonPaths,
              (std::vector<std::string>{"$.a/b", "$.c/d"}));
    // 14:00 at +02:00 is 12:00 UTC, the same instant as in the unedited recipe.
    EXPECT_EQ(ScrubRecipe::fromJSON(accepted[4]).createdAt, plain.createdAt);
}

TEST(ScrubRecipe, ReadingRejectsTheWholeFileOnAnyFault) {
    // Each text has one fault: not JSON, not an object, an unknown key for an enumeration, a
    // missing field, a wrong type, or a date with a fraction, without a time or on a day that does
    // not exist. Types are not converted, so "1" is no version and 0 is no boolean. A salt may be
    // null, as accepted above, but not a number.
    const std::vector<std::string> rejected = {
        "not json",
        "[1, 2]",
        edited("\"strategy\": \"keepAsIs\"", "\"strategy\": \"keep_as_is\""),
        edited("\"strategy\": \"keepAsIs\"", "\"strategy\": \"KeepAsIs\""),
        edited("\"format\": \"mysql_sql\"", "\"format\": \"postgresSQL\""),
        edited("\"createdAt\": \"2025-03-01T12:00:00Z\",", ""),
        edited("\"version\": 1,", ""),
        edited("\"version\": 1", "\"version\": \"1\""),
        edited("\"version\": 1", "\"version\": 1.5"),
        edited("12:00:00Z", "12:00:00.250Z"),
        edited("2025-03-01T12:00:00Z", "2025-03-01"),
        edited("2025-03-01T12:00:00Z", "2025-02-30T12:00:00Z"),
        edited("\"preserveNull\": false", "\"preserveNull\": 0"),
        edited("\"jsonPaths\": []", "\"jsonPaths\": [1]"),
        edited("\"tableName\": \"t\", ", ""),
        edited("\"version\": 1", "\"version\": 1, \"salt\": 7"),
    };
    for (const std::string& text : rejected) {
        EXPECT_THROW(ScrubRecipe::fromJSON(text), RecipeDecodingError) << text;
    }
}

}  // namespace
}  // namespace veilbrook
