#include "Engines/SQLiteFakeLookahead.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ColumnRules.h"
#include "ScratchDirectory.h"
#include "SqliteTestDatabase.h"

namespace veilbrook {
namespace {

const DeterministicScrubber& scrubber() {
    static const DeterministicScrubber instance("lookahead-test-salt");
    return instance;
}

// A fake is handed out only for the very value it was made from; any other value, a NULL for an
// empty text or a row past the end gets none, so the caller scrubs that cell itself.
TEST(SQLiteFakeLookahead, HandsOutAFakeOnlyForTheValueItWasMadeFrom) {
    testing::ScratchDirectory dir;
    const auto db = dir.file("t.sqlite");
    std::string script = "CREATE TABLE t (email TEXT, name TEXT);";
    for (int i = 1; i <= 3000; ++i) {
        const std::string n = std::to_string(i);
        script += "INSERT INTO t VALUES ('u" + n + "@corp.example', " + (i % 5 == 0 ? "NULL" : "'Name " + n + "'") + ");";
    }
    testing::runScript(db, "BEGIN;" + script + "COMMIT;");
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    const ColumnRule name = testing::makeRule({.name = "name", .strategy = ScrubStrategy::fullName});
    SQLiteFakeLookahead lookahead(db, "SELECT email, name FROM t NOT INDEXED;", {&email, &name}, scrubber(), 4);

    for (int i = 1; i <= 3000; ++i) {
        const std::string n = std::to_string(i);
        const std::string address = "u" + n + "@corp.example";
        const std::optional<std::string> person = i % 5 == 0 ? std::nullopt : std::optional<std::string>("Name " + n);
        // The slots may be asked for in any order within a row.
        const SQLiteFakeLookahead::Fake nameFake = lookahead.take(1, person);
        ASSERT_TRUE(nameFake.found) << i;
        EXPECT_EQ(nameFake.value, scrubber().scrub(person, name)) << i;
        if (i % 7 == 0) {
            EXPECT_FALSE(lookahead.take(0, std::optional<std::string_view>("someone.else@corp.example")).found) << i;
        } else if (i % 11 == 0) {
            EXPECT_FALSE(lookahead.take(0, std::nullopt).found) << i;
        } else {
            const SQLiteFakeLookahead::Fake emailFake = lookahead.take(0, address);
            ASSERT_TRUE(emailFake.found) << i;
            EXPECT_EQ(emailFake.value, scrubber().scrub(address, email)) << i;
        }
        lookahead.endRow();
    }
    EXPECT_FALSE(lookahead.take(0, std::optional<std::string_view>("u1@corp.example")).found);
}

// A table t with one column `v` of `count` rows, row i holding `valueSQL` (an expression of i).
std::filesystem::path oneColumnTable(const testing::ScratchDirectory& dir, int count, const std::string& valueSQL) {
    const auto db = dir.file("t.sqlite");
    testing::runScript(db, "CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < " + std::to_string(count) + ") INSERT INTO t SELECT " + valueSQL + " FROM n;");
    return db;
}

// Batches of large values end early, so few are in flight at once; every row still comes.
TEST(SQLiteFakeLookahead, LargeValuesComeInOrderAcrossShortBatches) {
    testing::ScratchDirectory dir;
    const auto db = oneColumnTable(dir, 12, "i || '-' || hex(zeroblob(300000))");
    const ColumnRule note = testing::makeRule({.name = "v", .strategy = ScrubStrategy::constantRedact});
    SQLiteFakeLookahead lookahead(db, "SELECT v FROM t;", {&note}, scrubber(), 3);
    for (int i = 1; i <= 12; ++i) {
        const std::string value = std::to_string(i) + "-" + std::string(600000, '0');
        const SQLiteFakeLookahead::Fake fake = lookahead.take(0, value);
        ASSERT_TRUE(fake.found) << i;
        EXPECT_EQ(fake.value, scrubber().scrub(value, note)) << i;
        lookahead.endRow();
    }
}

TEST(SQLiteFakeLookahead, AnUnreadableSourceHandsOutNothing) {
    testing::ScratchDirectory dir;
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    SQLiteFakeLookahead lookahead(dir.file("missing.sqlite"), "SELECT email FROM t;", {&email}, scrubber(), 4);
    EXPECT_FALSE(lookahead.take(0, std::optional<std::string_view>("a@corp.example")).found);
}

// A lookahead dropped long before its table ends stops its threads.
TEST(SQLiteFakeLookahead, StopsWhenDroppedEarly) {
    testing::ScratchDirectory dir;
    const auto db = oneColumnTable(dir, 200000, "'u' || i || '@corp.example'");
    const ColumnRule email = testing::makeRule({.name = "v", .strategy = ScrubStrategy::deterministicEmail});
    SQLiteFakeLookahead lookahead(db, "SELECT v FROM t;", {&email}, scrubber(), 4);
    ASSERT_TRUE(lookahead.take(0, std::optional<std::string_view>("u1@corp.example")).found);
}

}  // namespace
}  // namespace veilbrook
