/*
 * Feeds CREATE statements to parseVirtualTableSQL and compares the module name, the kind of
 * content and the content table that come back with expected values. One loop runs the table of
 * cases, and a plain CREATE TABLE at the end must yield no value.
 */
#include "Engines/SQLiteVirtualTables.h"

#include <gtest/gtest.h>

#include <string>

namespace veilbrook {
namespace {

struct ParseCase {
    const char* sql;
    const char* module;
    // In the cases, own goes with a missing content option, external with a named table and none
    // with an empty name; contentTable is filled only for external.
    SQLiteVirtualTable::Content content;
    const char* contentTable;
};

TEST(SQLiteVirtualTables, ReadsModuleAndContentOfTheCreateStatement) {
    using Content = SQLiteVirtualTable::Content;
    // FTS5 in capitals must come back as fts5, and a doubled quote inside a quoted name as a
    // single one.
    const ParseCase cases[] = {
        {"CREATE VIRTUAL TABLE t USING fts5(a, b)", "fts5", Content::own, ""},
        {"CREATE VIRTUAL TABLE IF NOT EXISTS main.t USING FTS5(a, content='docs', content_rowid='id')", "fts5",
         Content::external, "docs"},
        // A quoted name may hold anything, the word USING and parentheses included.
        {"CREATE VIRTUAL TABLE \"x USING fts4(\" USING fts4(a, content=\"odd \"\"name\"\"\")", "fts4", Content::external,
         "odd \"name\""},
        {"CREATE VIRTUAL TABLE t USING fts5(tag, content = '', tokenize = 'porter unicode61')", "fts5", Content::none, ""},
        {"CREATE VIRTUAL TABLE t USING fts5(a, tokenize = \"unicode61 remove_diacritics 2\" /* content='no' */)", "fts5",
         Content::own, ""},
        {"CREATE VIRTUAL TABLE t USING rtree(id, x0, x1)", "rtree", Content::own, ""},
        {"CREATE VIRTUAL TABLE t USING dbstat", "dbstat", Content::own, ""},
    };
    for (const ParseCase& c : cases) {
        const auto table = parseVirtualTableSQL("t", c.sql);
        // Stops the test here on an empty result, since the checks below dereference it.
        ASSERT_TRUE(table.has_value()) << c.sql;
        EXPECT_EQ(table->module, c.module) << c.sql;
        EXPECT_EQ(table->content, c.content) << c.sql;
        EXPECT_EQ(table->contentTable, c.contentTable) << c.sql;
    }
    EXPECT_FALSE(parseVirtualTableSQL("t", "CREATE TABLE t (a)").has_value());
}

}  // namespace
}  // namespace veilbrook
