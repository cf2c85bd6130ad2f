// Scrubs real pg_dump output (COPY, --inserts, --column-inserts) and the public Chinook script,
// loads every result into PostgreSQL and checks what survived: row counts, foreign keys, joins
// on the faked keys, the same fake for the same original everywhere, jsonb changed only at the
// ruled paths, untouched columns unchanged, and no original personal value anywhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/PostgresStreamEngine.h"
#include "Models/VeilbrookError.h"
#include "ColumnRules.h"
#include "ScratchDirectory.h"
#include "PostgresTestCluster.h"

namespace veilbrook {
namespace {

using testing::postgres::PostgresTestCluster;
using testing::postgres::ScopedDatabase;
using Rows = std::vector<std::vector<OptionalText>>;

// Builds one source database, dumps it in several forms, scrubs each dump and compares the
// restored rows with the originals through expectations that call the same scrubber. The table
// list supplies the rules for the scrub as well as the expected values, so both sides change
// together. Further tests cut a dump off inside its data, use a database with a single-byte
// encoding, and run the Chinook script. In the round trips the originals are read from a live
// database, the script is inspected, rules are set on the inspected tables, and only then is it
// scrubbed and loaded.
const DeterministicScrubber& roundTripScrubber() {
    static const DeterministicScrubber scrubber("postgres-round-trip-salt");
    return scrubber;
}

// Tables linked by foreign keys on an e-mail, values with NULLs, tabs, backslashes, line breaks
// and non-ASCII text, a jsonb column with nested personal keys, and a table without personal data.
constexpr std::string_view sourceSchemaAndData = R"SQL(
CREATE TABLE customers (
    email text PRIMARY KEY,
    id integer NOT NULL UNIQUE,
    full_name text,
    phone text,
    note text,
    profile jsonb
);
CREATE TABLE orders (
    id integer PRIMARY KEY,
    customer_email text NOT NULL REFERENCES customers (email),
    placed_on date NOT NULL,
    total numeric(10,2) NOT NULL,
    gift_message text
);
CREATE TABLE support_tickets (
    id integer PRIMARY KEY,
    requester_email text REFERENCES customers (email),
    contact_phone text,
    body text
);
CREATE TABLE products (
    sku text PRIMARY KEY,
    title text NOT NULL,
    price numeric(10,2) NOT NULL,
    description text
);
INSERT INTO customers VALUES
 ('zoe.angstrom@example.org', 1, 'Zoë Ångström', '+46 70 123 45 67', E'likes\ttabs and C:\\path',
  '{"contact": {"email": "zoe.angstrom@example.org", "phone": "+46 70 123 45 67",
    "address": {"street": "Storgatan 1", "city": "Umeå"}},
    "prefs": {"theme": "dark", "motto": "say \"hi\"\nbye \\o/"}, "tags": ["vip", "nordic"]}'),
 ('conor.obrien@example.ie', 2, E'Conor O''Brien \\ Jr', NULL, E'multi\nline\r\nnote', 
  '{"contact": {"email": "conor.obrien@example.ie", "phone": null}, "prefs": {"theme": "light"}}'),
 ('mary.ann@example.com', 3, E'Mary\tAnn Smith', '(555) 010-2233', NULL, NULL),
 ('yamada.taro@example.jp', 4, '山田 太郎', '+81 3-1234-5678', 'emoji 🎉 ok',
  '{"contact": {"email": "yamada.taro@example.jp", "phone": "+81 3-1234-5678"}, "history": [{"order": 1}]}'),
 ('lukasz.zolc@example.pl', 5, E'Łukasz Żółć\nsecond line', '+48 22 555 01 99', E'back\\slash\\N',
  '{"contact": {"email": "lukasz.zolc@example.pl"}}');
INSERT INTO customers
SELECT 'customer' || i || '@shop.example', i, 'Generated Person ' || i, '+1 (555) 01' || i || '-77' || i,
       'note ' || i,
       jsonb_build_object('contact', jsonb_build_object('email', 'customer' || i || '@shop.example',
                                                        'phone', '+1 555 01' || i),
                          'prefs', jsonb_build_object('lang', 'en', 'n', i))
FROM generate_series(6, 40) AS i;
INSERT INTO orders
SELECT i, c.email, date '2024-01-01' + i, i * 7.25,
       CASE WHEN i % 5 = 0 THEN E'Happy\tbirthday!\nLove, \\o/' END
FROM generate_series(1, 120) AS i JOIN customers c ON c.id = 1 + i % 40;
INSERT INTO support_tickets
SELECT i, CASE WHEN i % 4 <> 0 THEN c.email END, CASE WHEN i % 3 <> 0 THEN c.phone END,
       'Ticket body ' || i || E'\twith tab'
FROM generate_series(1, 30) AS i JOIN customers c ON c.id = 1 + i % 40;
INSERT INTO products
SELECT 'SKU-' || i, 'Widget ' || i, i * 1.5,
       CASE WHEN i % 2 = 0 THEN E'Line one\nLine two\twith tab \\ backslash' END
FROM generate_series(1, 25) AS i;
)SQL";

// What the test expects of one source table. The name includes the schema, because it is compared
// with the inspected table names as it stands.
struct SourceTable {
    std::string name;
    // In table order, so that statements without a column list can be matched by position.
    std::vector<std::string> columns;
    // Written by hand to match the SQL above: customers has 5 listed rows plus 35 generated for 6
    // to 40, which makes 40. A change to the script has to be repeated here.
    std::int64_t rowCount = 0;
    // Keyed by column name. A column without an entry gets no rule and is expected to come back
    // unchanged.
    std::map<std::string, ColumnRule> rules;
};

// The vector is static, so pointers and references into it stay valid for the whole run. Each
// order and ticket joins exactly one customer, since 1 + i % 40 runs from 1 to 40, hence 120 and
// 30 rows.
const std::vector<SourceTable>& sourceTables() {
    static const std::vector<SourceTable> tables{
        {"public.customers",
         {"email", "id", "full_name", "phone", "note", "profile"},
         40,
         {{"email", testing::makeRule({.strategy = ScrubStrategy::deterministicEmail})},
          {"full_name", testing::makeRule({.strategy = ScrubStrategy::fullName})},
          {"phone", testing::makeRule({.strategy = ScrubStrategy::phone})},
          {"profile",
           testing::makeRule({.strategy = ScrubStrategy::jsonbPathScrub,
                              .jsonPaths = {"$.contact.email", "$.contact.phone", "$.contact.address.street"}})}}},
        {"public.orders",
         {"id", "customer_email", "placed_on", "total", "gift_message"},
         120,
         {{"customer_email", testing::makeRule({.strategy = ScrubStrategy::deterministicEmail})}}},
        {"public.products", {"sku", "title", "price", "description"}, 25, {}},
        {"public.support_tickets",
         {"id", "requester_email", "contact_phone", "body"},
         30,
         {{"requester_email", testing::makeRule({.strategy = ScrubStrategy::deterministicEmail})},
          {"contact_phone", testing::makeRule({.strategy = ScrubStrategy::phone})}}},
    };
    return tables;
}

// Gives null for a name that is not in the list. The pointer refers to the static vector, so
// callers may keep it.
const SourceTable* sourceTable(std::string_view name) {
    for (const SourceTable& table : sourceTables()) {
        if (table.name == name) return &table;
    }
    return nullptr;
}

// The inspected tables with the rules set on them, as a user would set them in the workbench.
// A dump without column lists names its columns col_1, col_2, ...; they are matched by position.
std::vector<TableSchema> rulesOnInspection(const DumpInspectionResult& inspection) {
    // Works on a copy, so the inspection result itself stays as it was.
    std::vector<TableSchema> tables = inspection.tables;
    for (TableSchema& table : tables) {
        const SourceTable* source = sourceTable(table.name);
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            ColumnRule& column = table.columns[i];
            std::string name = column.columnName;
            // Only a placeholder that fits its own position is translated: in customers, col_2 at
            // index 1 becomes id. The bounds check keeps a table with more columns than expected
            // from reading past the list.
            if (source != nullptr && name == "col_" + std::to_string(i + 1) && i < source->columns.size()) {
                name = source->columns[i];
            }
            const ColumnRule* rule = nullptr;
            if (source != nullptr) {
                const auto found = source->rules.find(name);
                if (found != source->rules.end()) rule = &found->second;
            }
            if (rule != nullptr) {
                // Assigning the rule overwrites the column name too, so the inspected name is put
                // back. A rule found under email through col_1 must still be filed under col_1.
                const std::string inspectedName = column.columnName;
                column = *rule;
                column.columnName = inspectedName;
            } else {
                // Switches off whatever rule the inspection may have put on the column, so that
                // only the listed rules take part in the scrub. Tables missing from the list end
                // up wholly unruled this way.
                column.isEnabled = false;
            }
        }
    }
    return tables;
}

// What a checked column must read after the round trip, given what it read before.
using Expectation = std::function<OptionalText(const OptionalText&)>;

// Compares the optional itself, so a NULL has to stay NULL and may not turn into an empty string.
OptionalText unchanged(const OptionalText& value) { return value; }

// The rule is copied into the lambda, so the expectation depends on nothing outside itself. Asking
// for a column without a rule throws from at().
Expectation byRule(const SourceTable& table, const std::string& column) {
    const ColumnRule rule = table.rules.at(column);
    return [rule](const OptionalText& value) {
        // NULL is handed on as nullopt instead of being decided here, so the expected value for
        // NULL is also the scrubber's own.
        return roundTripScrubber().scrub(value ? std::optional<std::string_view>(*value) : std::nullopt, rule);
    };
}

// A jsonb leaf under a ruled path gets the fake its key calls for.
Expectation jsonLeaf(std::string (DeterministicScrubber::*fake)(std::string_view) const) {
    // Takes a member function of the scrubber, so one helper serves e-mail, phone and address. The
    // #>> operator gives NULL both for a missing path and for a JSON null, as with Conor's address
    // and phone, and both must stay NULL.
    return [fake](const OptionalText& value) -> OptionalText {
        if (!value) return std::nullopt;
        return (roundTripScrubber().*fake)(*value);
    };
}

// One query that runs on the source and on the restored database. It needs a fixed ORDER BY,
// because the two results are compared row by row.
struct CheckedQuery {
    std::string query;
    // One entry for each selected expression, in the same order; the test asserts that the counts
    // agree.
    std::vector<Expectation> columns;
    // Expressions whose originals must not survive anywhere.
    std::vector<std::size_t> personalColumns;
};

std::vector<CheckedQuery> checkedQueries() {
    // The lookups are dereferenced unchecked, so these names have to match entries of
    // sourceTables(). For customers the last expression removes the three ruled paths with #- and
    // compares the rest of the document as text, which shows any change outside those paths.
    const SourceTable& customers = *sourceTable("public.customers");
    const SourceTable& orders = *sourceTable("public.orders");
    const SourceTable& tickets = *sourceTable("public.support_tickets");
    return {
        {"SELECT id, email, full_name, phone, note, profile #>> '{contact,email}', profile #>> '{contact,phone}', "
         "profile #>> '{contact,address,street}', "
         "(profile #- '{contact,email}' #- '{contact,phone}' #- '{contact,address,street}')::text "
         "FROM customers ORDER BY id",
         {unchanged, byRule(customers, "email"), byRule(customers, "full_name"), byRule(customers, "phone"), unchanged,
          jsonLeaf(&DeterministicScrubber::fakeEmail), jsonLeaf(&DeterministicScrubber::fakePhone),
          jsonLeaf(&DeterministicScrubber::fakeAddress), unchanged},
         {1, 2, 3, 5, 6, 7}},
        {"SELECT id, customer_email, placed_on, total, gift_message FROM orders ORDER BY id",
         {unchanged, byRule(orders, "customer_email"), unchanged, unchanged, unchanged},
         {1}},
        {"SELECT id, requester_email, contact_phone, body FROM support_tickets ORDER BY id",
         {unchanged, byRule(tickets, "requester_email"), byRule(tickets, "contact_phone"), unchanged},
         {1, 2}},
        {"SELECT * FROM products ORDER BY sku", {unchanged, unchanged, unchanged, unchanged}, {}},
    };
}

// Only apostrophes are doubled, so O'Brien becomes 'O''Brien'. Backslashes stay single, as in a
// standard string literal.
std::string sqlQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

// Every form in which a value could stand in a plain dump.
std::vector<std::string> writtenForms(const std::string& value) {
    // The raw value, the value with COPY escapes, and the SQL literal. They differ for a name with
    // a tab, which COPY writes as \t, and for one with an apostrophe, which the literal doubles.
    return {value, PostgresStreamEngine::escapeCopyField(value), sqlQuoted(value)};
}

// MARK: Hand edits of a dump

std::vector<std::string> dumpLines(const std::string& dump) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < dump.size()) {
        // Without a final line break find gives npos, and min brings that back to the last
        // character. For "a\nb" the first end is 1 and gives "a\n", the second is clamped to 2 and
        // gives "b". Each line keeps its break, so joining the unedited lines gives the same bytes
        // again.
        const std::size_t end = std::min(dump.find('\n', start), dump.size() - 1);
        lines.push_back(dump.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// The counterpart of dumpLines. It adds no separators, because the lines still carry their own
// breaks.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// A comment holding an apostrophe after the first customer's statement and on a line of its
// own before the data: the statements after them must still be read.
std::string withCommentsHoldingQuotes(const std::string& dump) {
    std::vector<std::string> lines = dumpLines(dump);
    // Limits the edit to the first matching statement and lets the check at the end fail the test
    // if there was none.
    bool edited = false;
    for (std::string& line : lines) {
        if (!edited && line.starts_with("INSERT INTO public.customers")) {
            // The position before the last character is the one before the line break, so the
            // comment follows the semicolon on the same line. This relies on the first customer's
            // statement fitting on one line, which it does because none of its values holds a real
            // line break.
            line.insert(line.size() - 1, " -- Alice's account");
            line.insert(0, "-- Bob's note: it's here\n");
            edited = true;
        }
    }
    EXPECT_TRUE(edited);
    return joined(lines);
}

// The customers' COPY block rewritten in the CSV format, every value quoted (a quoted value may
// hold line breaks), NULL as an unquoted empty field.
std::string withCustomersAsCsv(const std::string& dump) {
    std::vector<std::string> lines = dumpLines(dump);
    bool inBlock = false;
    for (std::string& line : lines) {
        if (line.starts_with("COPY public.customers ")) {
            // The replaced text " FROM stdin;" is 12 characters long, which is the count given
            // here. The column list in front of it stays.
            line.replace(line.find(" FROM stdin;"), 12, " FROM stdin WITH (FORMAT csv);");
            inBlock = true;
            continue;
        }
        if (!inBlock) continue;
        // The end marker is left as it is, and rows of the later COPY blocks are not touched.
        if (line == "\\.\n") {
            inBlock = false;
            continue;
        }
        std::string csv;
        // In the text format a line break inside a value is escaped, so one line is one whole row.
        // The 6 is the number of columns in customers.
        const std::vector<OptionalText> fields = PostgresStreamEngine::parseCopyRow(line, 6);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) csv += ',';
            const OptionalText& field = fields[i];
            // The comma is already written, so a NULL leaves nothing between two commas, while an
            // empty string would come out as a pair of quotes.
            if (!field) continue;
            csv += '"';
            for (const char c : *field) {
                // A quote inside a quoted CSV value is doubled, so the JSON text {"a": 1} becomes
                // {""a"": 1}. Without this the profile column would end at its first key.
                if (c == '"') csv += '"';
                csv += c;
            }
            csv += '"';
        }
        // Values may now hold real line breaks, so one entry of the vector can span several lines
        // of the file. The loop does not split it again.
        line = csv + "\n";
    }
    return joined(lines);
}

// One way of writing the same data. The options go to the dump call, and the name becomes part of
// the test name, so it may hold only letters and digits.
struct DumpForm {
    const char* name;
    const char* options;
    // The data stands in COPY blocks, whose rows all count, not only those of ruled tables.
    bool copyRows;
    // The dump holds no schema: it restores into a database that has it.
    bool dataOnly = false;
    // Applied to the finished dump before it is inspected; null means the dump is used as it was
    // written.
    std::string (*edit)(const std::string&) = nullptr;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const DumpForm& form, std::ostream* os) { *os << form.name; }

// The cluster is shared by all tests here; the source database is built once per suite.
class PostgresSourceDatabase : public ::testing::Test {
protected:
    // Runs once before the tests of each suite built on this fixture, so every suite makes its own
    // source database. Without a cluster it returns quietly and leaves the skipping to SetUp.
    static void SetUpTestSuite() {
        cluster_ = PostgresTestCluster::fromEnvironment();
        if (!cluster_) return;
        source_.emplace(*cluster_, PostgresTestCluster::uniqueDatabaseName("source"));
        const testing::ScratchDirectory dir;
        const auto script = dir.write("source.sql", sourceSchemaAndData);
        const auto loaded = cluster_->runScript(source_->name(), script);
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.output;
        // Reached only when the script has loaded, since a failed ASSERT returns before it. SetUp
        // reads the flag to keep tests from running on a half-built database.
        sourceLoaded_ = true;
    }
    static void TearDownTestSuite() {
        // The source database was made from *cluster_, so it is released first, while the cluster
        // object still exists.
        source_.reset();
        cluster_.reset();
    }
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, which is why the
        // bodies dereference cluster_ and source_ without checking them.
        if (!cluster_) GTEST_SKIP() << PostgresTestCluster::skipMessage;
        ASSERT_TRUE(sourceLoaded_) << "the source database could not be built";
    }

    // Static, because SetUpTestSuite has no fixture object and GoogleTest creates a new one for
    // each test.
    static inline std::optional<PostgresTestCluster> cluster_;
    static inline std::optional<ScopedDatabase> source_;
    static inline bool sourceLoaded_ = false;
};

class PostgresRoundTrip : public PostgresSourceDatabase, public ::testing::WithParamInterface<DumpForm> {};

TEST_P(PostgresRoundTrip, ScrubbedDumpRestoresWithEveryRowKeyAndJoinAndNoOriginalLeft) {
    const PostgresTestCluster& cluster = *cluster_;
    const DumpForm& form = GetParam();
    const testing::ScratchDirectory dir;
    auto dumpPath = dir.file("dump.sql");
    const auto scrubbedPath = dir.file("scrubbed.sql");
    const auto dumped = cluster.dump(source_->name(), form.options, dumpPath);
    ASSERT_EQ(dumped.exitStatus, 0) << dumped.output;
    // From here on dumpPath names the edited copy, so inspection and scrub read the same text.
    if (form.edit != nullptr) dumpPath = dir.write("edited.sql", form.edit(testing::readBytes(dumpPath)));

    // Inspection finds every table with its exact row count.
    const DumpInspectionResult inspection = PostgresStreamEngine::inspect(dumpPath);
    ASSERT_EQ(inspection.tables.size(), sourceTables().size());
    std::int64_t ruledRows = 0;
    std::int64_t allRows = 0;
    for (const SourceTable& source : sourceTables()) {
        const auto found = std::find_if(inspection.tables.begin(), inspection.tables.end(),
                                        [&](const TableSchema& t) { return t.name == source.name; });
        // Stops before found is dereferenced when a table is missing.
        ASSERT_NE(found, inspection.tables.end()) << source.name;
        EXPECT_EQ(found->estimatedRowCount, source.rowCount) << source.name;
        EXPECT_EQ(found->columns.size(), source.columns.size()) << source.name;
        allRows += source.rowCount;
        // With the source tables above this gives 190 ruled rows out of 215; the 25 products make
        // the difference, as they have no rules.
        if (!source.rules.empty()) ruledRows += source.rowCount;
    }

    const auto metrics = PostgresStreamEngine::scrub({.inputPath = dumpPath,
                                                      .outputPath = scrubbedPath,
                                                      .tables = rulesOnInspection(inspection),
                                                      .scrubber = roundTripScrubber()});
    // COPY rows count for every table, INSERT rows only for ruled tables.
    EXPECT_EQ(metrics.rowsProcessed, form.copyRows ? allRows : ruledRows);
    EXPECT_GT(metrics.cellsScrubbed, 0);

    const ScopedDatabase restored(cluster, PostgresTestCluster::uniqueDatabaseName("restored"));
    // A data-only dump creates no tables, so the schema is taken from the untouched source and
    // loaded first.
    if (form.dataOnly) {
        const auto schemaPath = dir.file("schema.sql");
        const auto schema = cluster.dump(source_->name(), "--schema-only", schemaPath);
        ASSERT_EQ(schema.exitStatus, 0) << schema.output;
        const auto created = cluster.runScript(restored.name(), schemaPath);
        ASSERT_EQ(created.exitStatus, 0) << created.output;
    }
    const auto load = cluster.runScript(restored.name(), scrubbedPath);
    ASSERT_EQ(load.exitStatus, 0) << load.output;

    for (const SourceTable& source : sourceTables()) {
        // The scalar comes back as text, so the expected count is turned into text as well.
        EXPECT_EQ(cluster.scalar(restored.name(), "SELECT count(*) FROM " + source.name),
                  std::to_string(source.rowCount))
            << source.name;
    }
    // The foreign keys were validated while the dump restored; the joins give what they gave.
    for (const std::string_view join :
         {"SELECT count(*) FROM orders o JOIN customers c ON c.email = o.customer_email",
          "SELECT count(*) FROM support_tickets t JOIN customers c ON c.email = t.requester_email",
          "SELECT count(*) FROM customers c WHERE c.email = c.profile #>> '{contact,email}'"}) {
        // The joins match only if equal originals got equal fakes in different tables. The third
        // query compares the e-mail column with the one inside the jsonb and counts 39 customers
        // in the source, since Mary has no profile.
        EXPECT_EQ(cluster.scalar(restored.name(), join), cluster.scalar(source_->name(), join)) << join;
    }

    // A set, because the same e-mail stands in customers, orders, tickets and the profile, and
    // searching for it once is enough.
    std::set<std::string> originals;
    for (const CheckedQuery& checked : checkedQueries()) {
        const Rows before = cluster.rows(source_->name(), checked.query);
        const Rows after = cluster.rows(restored.name(), checked.query);
        // Both loops below index the two results together, so a differing row or column count has
        // to stop the test before an index runs past the end.
        ASSERT_EQ(after.size(), before.size()) << checked.query;
        for (std::size_t row = 0; row < before.size(); ++row) {
            ASSERT_EQ(before[row].size(), checked.columns.size()) << checked.query;
            ASSERT_EQ(after[row].size(), checked.columns.size()) << checked.query;
            for (std::size_t column = 0; column < checked.columns.size(); ++column) {
                // Each original goes through the expectation of its column, so an unruled column
                // is checked for equality and a ruled one for its exact fake.
                EXPECT_EQ(after[row][column], checked.columns[column](before[row][column]))
                    << checked.query << "\nrow " << row << ", column " << column;
            }
            for (const std::size_t column : checked.personalColumns) {
                if (before[row][column]) originals.insert(*before[row][column]);
            }
        }
    }
    // Guards the search below against passing because there was little to look for. The 40
    // e-mails, 40 names and 39 phone numbers of customers alone give 119 different values.
    ASSERT_GT(originals.size(), 100u);

    // No original personal value is left in the scrubbed dump, in any written form, nor in any
    // cell of the restored database.
    const std::string scrubbed = testing::readBytes(scrubbedPath);
    // Read with SELECT *, so columns without a rule, such as notes and ticket bodies, are searched
    // for leftovers too.
    std::vector<std::string> restoredCells;
    for (const SourceTable& source : sourceTables()) {
        for (const auto& row : cluster.rows(restored.name(), "SELECT * FROM " + source.name)) {
            for (const OptionalText& cell : row) {
                if (cell) restoredCells.push_back(*cell);
            }
        }
    }
    for (const std::string& original : originals) {
        for (const std::string& form : writtenForms(original)) {
            EXPECT_EQ(scrubbed.find(form), std::string::npos) << "left in the dump: " << original;
        }
        for (const std::string& cell : restoredCells) {
            // Searches inside each cell, so an original that survives as part of a longer text or
            // of the jsonb document also fails.
            EXPECT_EQ(cell.find(original), std::string::npos) << "left in the database: " << original;
        }
    }
}

// The last two forms depend on their options: withCommentsHoldingQuotes looks for an INSERT line
// and so needs --inserts, and withCustomersAsCsv needs the COPY blocks of a default dump. A new
// form has to set copyRows to match its options, or the check of rowsProcessed fails.
INSTANTIATE_TEST_SUITE_P(
    PgDump, PostgresRoundTrip,
    ::testing::Values(DumpForm{"copy", "", true}, DumpForm{"inserts", "--inserts", false},
                      DumpForm{"columnInserts", "--column-inserts", false},
                      DumpForm{"rowsPerInsert", "--rows-per-insert=100", false},
                      DumpForm{"quoteAllIdentifiers", "--quote-all-identifiers", true},
                      DumpForm{"dataOnly", "--data-only", true, true},
                      DumpForm{"commentsHoldingQuotes", "--inserts", false, false, withCommentsHoldingQuotes},
                      DumpForm{"csvCopyBlock", "", true, false, withCustomersAsCsv}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: Dumps cut off inside data

std::string cutInsideCopyRow(const std::string& dump) {
    // The inner find gives the end of the COPY line, the outer one the end of the first data row.
    // The cut keeps that line break and 11 more characters, so the second row stops at
    // "conor.obrie", inside its first field.
    const std::size_t block = dump.find("COPY public.customers ");
    const std::size_t row = dump.find('\n', dump.find('\n', block) + 1);  // end of the first data row
    return dump.substr(0, row + 12);
}

std::string cutInsideString(const std::string& dump) {
    // Keeps the opening quote of the first value and 5 characters after it, so the file ends in
    // 'zoe.a with the string still open.
    const std::size_t statement = dump.find("INSERT INTO public.customers ");
    return dump.substr(0, dump.find('\'', statement) + 6);
}

// A way to damage a dump: the options have to produce the kind of statement that the cut function
// searches for.
struct CutOff {
    const char* name;
    const char* options;
    std::string (*cut)(const std::string&);
};

void PrintTo(const CutOff& cutOff, std::ostream* os) { *os << cutOff.name; }

class PostgresCutOffDump : public PostgresSourceDatabase, public ::testing::WithParamInterface<CutOff> {};

TEST_P(PostgresCutOffDump, FailsNamingTheTableAndLeavesNoOutput) {
    const testing::ScratchDirectory dir;
    const auto dumpPath = dir.file("dump.sql");
    const auto dumped = cluster_->dump(source_->name(), GetParam().options, dumpPath);
    ASSERT_EQ(dumped.exitStatus, 0) << dumped.output;
    const auto cutPath = dir.write("cut.sql", GetParam().cut(testing::readBytes(dumpPath)));
    const auto scrubbedPath = dir.file("scrubbed.sql");
    // Inspection and scrub read the data separately, so each has to report the cut by itself.
    for (const bool inspecting : {true, false}) {
        try {
            if (inspecting) {
                PostgresStreamEngine::inspect(cutPath);
            } else {
                // The rules come from the whole dump. Inspecting the cut one would throw here, and
                // the scrub would never be reached.
                const DumpInspectionResult inspection = PostgresStreamEngine::inspect(dumpPath);
                PostgresStreamEngine::scrub({.inputPath = cutPath,
                                             .outputPath = scrubbedPath,
                                             .tables = rulesOnInspection(inspection),
                                             .scrubber = roundTripScrubber()});
            }
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test through GoogleTest.
            ADD_FAILURE() << (inspecting ? "the inspection" : "the scrub") << " of a cut-off dump succeeded";
        } catch (const VeilbrookError& error) {
            EXPECT_EQ(error.kind(), VeilbrookError::Kind::dumpEndsInsideData);
            // Compares just the start of the message, because the line number that follows depends
            // on the form of the dump.
            EXPECT_TRUE(std::string_view(error.what()).starts_with(
                "The dump ends inside the data of table public.customers (line "))
                << error.what();
        }
    }
    // Checked after both passes, so a failed scrub may not leave a partial file under the output
    // name.
    EXPECT_FALSE(std::filesystem::exists(scrubbedPath));
}

INSTANTIATE_TEST_SUITE_P(PgDump, PostgresCutOffDump,
                         ::testing::Values(CutOff{"insideCopyRow", "", cutInsideCopyRow},
                                           CutOff{"insideString", "--inserts", cutInsideString}),
                         [](const auto& info) { return std::string(info.param.name); });

// MARK: A LATIN1 database

// The originals as a LATIN1 dump writes them: every character here is below U+0100.
std::string latin1(std::string_view utf8Text) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8Text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8Text[i]);
        if (byte < 0x80) {
            bytes += static_cast<char>(byte);
        } else {
            // Joins a two-byte UTF-8 sequence into one byte and moves past the second. For ü, C3
            // BC, the low bits 3 and 3C give (3 << 6) | 3C = FC. The input must be well-formed and
            // stay below U+0100, as longer sequences would be misread.
            const auto next = static_cast<unsigned char>(utf8Text[++i]);
            bytes += static_cast<char>(((byte & 0x1F) << 6) | (next & 0x3F));
        }
    }
    return bytes;
}

class PostgresLatin1RoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(PostgresLatin1RoundTrip, NonAsciiRowsAreScrubbedAndTheRestRestoresUnchanged) {
    const auto cluster = PostgresTestCluster::fromEnvironment();
    if (!cluster) GTEST_SKIP() << PostgresTestCluster::skipMessage;
    // The C locale goes with any encoding, so the database does not depend on the locales
    // installed on the server. The restored database uses the same settings.
    constexpr std::string_view latin1Database = "ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'";
    const ScopedDatabase source(*cluster, PostgresTestCluster::uniqueDatabaseName("latin1"), latin1Database);
    const testing::ScratchDirectory dir;
    // The script is written in UTF-8 and says so, which makes the server convert the text to
    // LATIN1 as it stores it.
    const auto script = dir.write("latin1.sql",
                                  "SET client_encoding = 'UTF8';\n"
                                  "CREATE TABLE people (id integer PRIMARY KEY, full_name text, email text, city text);\n"
                                  "INSERT INTO people VALUES (1, 'José Müller', 'josé.müller@example.de', 'Zürich'),\n"
                                  " (2, 'Renée Ødegård', 'renée@example.no', E'Tromsø\\tnord'), (3, 'Åsa', NULL, 'Åre');\n"
                                  "INSERT INTO people SELECT i, 'Niño ' || i, 'niño' || i || '@example.es', 'Málaga'\n"
                                  " FROM generate_series(4, 30) AS i;\n");
    const auto loaded = cluster->runScript(source.name(), script);
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.output;
    const std::string query = "SELECT id, full_name, email, city FROM people ORDER BY id";
    const Rows before = cluster->rows(source.name(), query);
    ASSERT_EQ(before.size(), 30u);

    const auto dumpPath = dir.file("dump.sql");
    const auto dumped = cluster->dump(source.name(), GetParam(), dumpPath);
    ASSERT_EQ(dumped.exitStatus, 0) << dumped.output;
    // Makes sure the test covers what it is meant to: in a UTF-8 dump ü would be two bytes, the
    // single-byte form of the city would not be found, and the checks below would say nothing
    // about LATIN1.
    ASSERT_NE(testing::readBytes(dumpPath).find(latin1("Zürich")), std::string::npos) << "the dump is not LATIN1";

    const DumpInspectionResult inspection = PostgresStreamEngine::inspect(dumpPath);
    ASSERT_EQ(inspection.tables.size(), 1u);
    EXPECT_EQ(inspection.tables[0].estimatedRowCount, 30);
    std::vector<TableSchema> tables = inspection.tables;
    for (ColumnRule& column : tables[0].columns) {
        const std::string name = column.columnName;
        // As elsewhere, the column starts unruled and a matching rule replaces it whole, so the
        // name is restored at the end. The id and city columns stay without a rule.
        column.isEnabled = false;
        if (name == "full_name") column = testing::makeRule({.strategy = ScrubStrategy::fullName});
        if (name == "email") column = testing::makeRule({.strategy = ScrubStrategy::deterministicEmail});
        column.columnName = name;
    }
    const auto scrubbedPath = dir.file("scrubbed.sql");
    PostgresStreamEngine::scrub(
        {.inputPath = dumpPath, .outputPath = scrubbedPath, .tables = tables, .scrubber = roundTripScrubber()});

    const std::string scrubbed = testing::readBytes(scrubbedPath);
    for (const auto& row : before) {
        // The two ruled columns, full_name and email.
        for (const std::size_t column : {1u, 2u}) {
            if (!row[column]) continue;
            EXPECT_EQ(scrubbed.find(*row[column]), std::string::npos) << *row[column];
            // The original is looked for in both encodings, since a value copied through would
            // stand as LATIN1 bytes and one converted on the way as UTF-8.
            EXPECT_EQ(scrubbed.find(latin1(*row[column])), std::string::npos) << *row[column];
        }
    }

    const ScopedDatabase restored(*cluster, PostgresTestCluster::uniqueDatabaseName("latin1_restored"), latin1Database);
    const auto load = cluster->runScript(restored.name(), scrubbedPath);
    ASSERT_EQ(load.exitStatus, 0) << load.output;
    const Rows after = cluster->rows(restored.name(), query);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t row = 0; row < before.size(); ++row) {
        EXPECT_EQ(after[row][0], before[row][0]);
        // The city column holds non-ASCII letters and, in the second row, a tab, so this also
        // shows that unruled bytes and escapes come through.
        EXPECT_EQ(after[row][3], before[row][3]) << "an unruled value changed";
        EXPECT_NE(after[row][1], before[row][1]);
        // The third person has no e-mail, and that NULL may not become a fake address.
        EXPECT_EQ(after[row][2].has_value(), before[row][2].has_value());
        if (before[row][2]) {
            EXPECT_NE(after[row][2], before[row][2]);
        }
    }
}

// The name comes from the first character of the option text: --inserts gives inserts, and a run
// without options gives copy.
INSTANTIATE_TEST_SUITE_P(PgDump, PostgresLatin1RoundTrip, ::testing::Values("", "--inserts"),
                         [](const auto& info) { return std::string(*info.param ? "inserts" : "copy"); });

// MARK: Chinook

TEST(PostgresChinook, ScrubbedScriptRunsAndHoldsNoOriginalContact) {
    const auto cluster = PostgresTestCluster::fromEnvironment();
    if (!cluster) GTEST_SKIP() << PostgresTestCluster::skipMessage;
    const std::filesystem::path input = VEILBROOK_TEST_FIXTURES "/chinook/Chinook_PostgreSql.sql";
    ASSERT_TRUE(std::filesystem::exists(input)) << input;

    // The script makes and enters its own database, chinook; the test drops it afterwards.
    struct DropChinook {
        // Declared before the script runs, so the database is dropped even if an ASSERT ends the
        // test early. The cluster is declared above it and is still alive in the destructor.
        const PostgresTestCluster& cluster;
        ~DropChinook() { cluster.dropDatabase("chinook"); }
    } dropChinook{*cluster};

    // The order of this list matters twice below: phone, fax and email stand from index 2 on, and
    // columnOrder repeats the list to find the rule of each index.
    constexpr std::string_view people = "SELECT first_name, last_name, phone, fax, email FROM ";
    const std::vector<std::string> peopleQueries{std::string(people) + "customer ORDER BY customer_id",
                                                 std::string(people) + "employee ORDER BY employee_id"};
    const std::vector<std::string> tableNames{"album",         "artist",  "customer",       "employee",
                                              "genre",         "invoice", "invoice_line",   "media_type",
                                              "playlist",      "playlist_track", "track"};

    // Started from the postgres database, because chinook does not exist until the script creates
    // it.
    const auto original = cluster->runScript("postgres", input);
    ASSERT_EQ(original.exitStatus, 0) << original.output;
    std::vector<std::string> originalCounts;
    for (const std::string& table : tableNames) {
        originalCounts.push_back(cluster->scalar("chinook", "SELECT count(*) FROM " + table));
    }
    std::vector<Rows> originalPeople;
    for (const std::string& query : peopleQueries) originalPeople.push_back(cluster->rows("chinook", query));
    // Confirms that the originals were really read. With empty results the search for leftovers
    // would have nothing to look for.
    ASSERT_EQ(originalPeople[0].size(), 59u);
    ASSERT_EQ(originalPeople[1].size(), 8u);
    // The scrubbed script creates the same database again, so the original has to go once its
    // counts and people are saved.
    cluster->dropDatabase("chinook");

    const DumpInspectionResult inspection = PostgresStreamEngine::inspect(input);
    std::vector<TableSchema> tables = inspection.tables;
    // The keys are the column names themselves, so the name can be put back from the key after a
    // rule is assigned.
    const std::map<std::string, ColumnRule> personal{
        {"first_name", testing::makeRule({.strategy = ScrubStrategy::firstName})},
        {"last_name", testing::makeRule({.strategy = ScrubStrategy::lastName})},
        {"phone", testing::makeRule({.strategy = ScrubStrategy::phone})},
        {"fax", testing::makeRule({.strategy = ScrubStrategy::phone})},
        {"email", testing::makeRule({.strategy = ScrubStrategy::deterministicEmail})}};
    std::int64_t peopleRows = 0;
    for (TableSchema& table : tables) {
        // The script writes its table names without a schema, so they are compared without one,
        // unlike the pg_dump tables above.
        const bool ruled = table.name == "customer" || table.name == "employee";
        if (table.name == "customer") {
            EXPECT_EQ(table.estimatedRowCount, 59);
        } else if (table.name == "employee") {
            EXPECT_EQ(table.estimatedRowCount, 8);
        }
        if (ruled) peopleRows += table.estimatedRowCount;
        for (ColumnRule& column : table.columns) {
            const auto rule = personal.find(column.columnName);
            // Both conditions are needed: a column with one of these names in any other table
            // stays unruled.
            if (ruled && rule != personal.end()) {
                column = rule->second;
                column.columnName = rule->first;
            } else {
                column.isEnabled = false;
            }
        }
    }
    // 59 customers and 8 employees. The sum also fails if one of the two tables was not found,
    // which the checks inside the loop would miss.
    EXPECT_EQ(peopleRows, 67);

    const testing::ScratchDirectory dir;
    const auto output = dir.file("chinook-scrubbed.sql");
    const auto metrics = PostgresStreamEngine::scrub(
        {.inputPath = input, .outputPath = output, .tables = tables, .scrubber = roundTripScrubber()});
    // The script holds its data in INSERT statements, so only the rows of the two ruled tables are
    // counted.
    EXPECT_EQ(metrics.rowsProcessed, 67);

    const std::string scrubbed = testing::readBytes(output);
    for (const Rows& rows : originalPeople) {
        for (const auto& row : rows) {
            // Starts at phone. First and last names are ordinary words that may stand elsewhere in
            // the script, so a text search could fail without cause; they are compared cell by
            // cell after the restore.
            for (std::size_t column = 2; column < row.size(); ++column) {
                if (!row[column]) continue;
                for (const std::string& form : writtenForms(*row[column])) {
                    EXPECT_EQ(scrubbed.find(form), std::string::npos) << "left in the output: " << *row[column];
                }
            }
        }
    }

    const auto load = cluster->runScript("postgres", output);
    ASSERT_EQ(load.exitStatus, 0) << load.output;
    for (std::size_t i = 0; i < tableNames.size(); ++i) {
        // All tables are counted, including those without rules, so a statement lost anywhere in
        // the script shows up here.
        EXPECT_EQ(cluster->scalar("chinook", "SELECT count(*) FROM " + tableNames[i]), originalCounts[i])
            << tableNames[i];
    }
    const std::vector<std::string> columnOrder{"first_name", "last_name", "phone", "fax", "email"};
    for (std::size_t query = 0; query < peopleQueries.size(); ++query) {
        const Rows after = cluster->rows("chinook", peopleQueries[query]);
        // The saved originals are indexed by the rows of the new result, so the counts must agree
        // first.
        ASSERT_EQ(after.size(), originalPeople[query].size());
        for (std::size_t row = 0; row < after.size(); ++row) {
            for (std::size_t column = 0; column < columnOrder.size(); ++column) {
                const OptionalText& before = originalPeople[query][row][column];
                EXPECT_EQ(after[row][column],
                          roundTripScrubber().scrub(before ? std::optional<std::string_view>(*before) : std::nullopt,
                                                    personal.at(columnOrder[column])))
                    << peopleQueries[query] << " row " << row << " " << columnOrder[column];
            }
        }
    }
}

}  // namespace
}  // namespace veilbrook
