/*
 * Checks how CREATE TABLE text in MySQL and PostgreSQL style becomes a table name and an ordered
 * column list, and which statement openings count as creating a table. One test passes whole
 * statements through read() and compares the result with expected values; the other probes
 * isCreateTableStart() with bare openings and read() with input that must give no definition. Both
 * functions are called without an object, so the cases do not depend on each other.
 */
#include "Engines/CreateTableReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilbrook {
namespace {

using Columns = std::vector<CreateTableColumn>;

TEST(CreateTableReader, ReadsColumnsTypesAndNotNullOfBothDialects) {
    const struct {
        std::string_view statement;
        // Expected without quotes but with the schema kept: "crm"."Users" becomes crm.Users, with
        // its letter case unchanged.
        std::string table;
        // Type text ends before clauses such as DEFAULT or COLLATE, and runs of spaces shrink to
        // one, while 'a b' inside an enum stays intact. The flag is also true for primary key
        // columns: PRIMARY KEY (b, a) marks both a and b, which stay in declaration order. NOT
        // NULL inside a CHECK, as for note, does not set it.
        Columns columns;
    } cases[] = {
        {"CREATE TABLE `users` (\n"
         "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
         "  `full name` varchar(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL,\n"
         "  `kind` enum('a b','c') NOT NULL DEFAULT 'a b',\n"
         "  `photo` blob,\n"
         "  PRIMARY KEY (`id`),\n"
         "  KEY `idx_name` (`full name`),\n"
         "  CONSTRAINT `fk` FOREIGN KEY (`id`) REFERENCES `other` (`id`)\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n",
         "users",
         {{"id", "int(11)", true},
          {"full name", "varchar(80)", false},
          {"kind", "enum('a b','c')", true},
          {"photo", "blob", false}}},
        {"CREATE TABLE public.people (\n"
         "    id integer NOT NULL,\n"
         "    nick character varying(20)[],\n"
         "    born timestamp   with time zone DEFAULT now(),\n"
         "    note text -- it's a comment, (with parentheses\n"
         "        CHECK (note IS NOT NULL OR id > 0),\n"
         "    \"Email\" text COLLATE pg_catalog.\"default\"\n"
         ");\n",
         "public.people",
         {{"id", "integer", true},
          {"nick", "character varying(20)[]", false},
          {"born", "timestamp with time zone", false},
          {"note", "text", false},
          {"Email", "text", false}}},
        {"create unlogged table if not exists \"crm\".\"Users\"(id serial primary key, tags text[]);",
         "crm.Users",
         {{"id", "serial", true}, {"tags", "text[]", false}}},
        {"CREATE TABLE t (a int, b int, CONSTRAINT pk PRIMARY KEY (b, a));", "t", {{"a", "int", true}, {"b", "int", true}}},
        // PostgreSQL lets columns be named key, index or exclude without quotes; MySQL's index
        // elements start with the same words.
        {"CREATE TABLE public.settings (\n"
         "    key character varying(40) NOT NULL,\n"
         "    index integer,\n"
         "    exclude boolean,\n"
         "    spatial numeric(10,2),\n"
         "    EXCLUDE USING gist (index WITH =)\n"
         ");\n",
         "public.settings",
         {{"key", "character varying(40)", true},
          {"index", "integer", false},
          {"exclude", "boolean", false},
          {"spatial", "numeric(10,2)", false}}},
        {"CREATE TABLE `m` (`a` int, KEY `k` (`a`), INDEX (a), FULLTEXT KEY ft (a), SPATIAL INDEX USING btree (a), "
         "KEY USING hash (a), PERIOD FOR p (a, b), key2 int);",
         "m",
         {{"a", "int", false}, {"key2", "int", false}}},
        {"CREATE TABLE copy_of LIKE users;", "copy_of", {}},
        {"CREATE TEMPORARY TABLE t2 AS SELECT 1;", "t2", {}},
    };
    for (const auto& c : cases) {
        const auto definition = CreateTableReader::read(c.statement);
        // Must be fatal, because the next lines dereference the optional; a failure here also
        // skips the remaining cases.
        ASSERT_TRUE(definition.has_value()) << c.statement;
        EXPECT_EQ(definition->table, c.table);
        // An empty list is a valid result, distinct from nullopt: the LIKE and AS SELECT forms
        // name a table but declare no columns.
        EXPECT_EQ(definition->columns, c.columns) << c.statement;
    }
}

TEST(CreateTableReader, RecognisesOnlyCreateTable) {
    // Leading blanks, lower case and an unfinished statement are all accepted, since only the
    // opening words matter.
    EXPECT_TRUE(CreateTableReader::isCreateTableStart("  create table x ("));
    EXPECT_TRUE(CreateTableReader::isCreateTableStart("CREATE GLOBAL TEMPORARY TABLE x ("));
    EXPECT_TRUE(CreateTableReader::isCreateTableStart("CREATE OR REPLACE TABLE x ("));
    // TABLE has to match as a whole word, not as a prefix of a longer one.
    EXPECT_FALSE(CreateTableReader::isCreateTableStart("CREATE TABLESPACE x"));
    EXPECT_FALSE(CreateTableReader::isCreateTableStart("CREATE INDEX t ON x (a);"));
    EXPECT_FALSE(CreateTableReader::isCreateTableStart("CREATE VIEW table_view AS SELECT 1;"));
    EXPECT_EQ(CreateTableReader::read("CREATE VIEW v AS SELECT 1;"), std::nullopt);
    // Without a table name before the parenthesis there is no definition, even though the column
    // list is well formed.
    EXPECT_EQ(CreateTableReader::read("CREATE TABLE (a int);"), std::nullopt);
}

}  // namespace
}  // namespace veilbrook
