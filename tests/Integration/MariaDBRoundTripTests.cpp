// Scrubs real mariadb-dump output, in every form the tool writes, and loads the result into a
// fresh database: the output must load without error, keep every row and every foreign-key join
// on a faked column, keep the unruled values (raw BLOB bytes included) byte for byte and the
// trigger bodies as they were, and hold none of the original personal values. A dump cut off
// inside a ruled table's data fails and leaves no output.
//
// Needs the server of tests/Integration/start-mariadb.sh; skipped when its socket is not set.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/MySQLStreamEngine.h"
#include "Models/VeilbrookError.h"
#include "ScratchDirectory.h"
#include "MariaDBClient.h"

namespace veilbrook {
namespace {

using testing::MariaDBClient;

// The expected counts derive from these: 40 customers, 40 * 3 = 120 orders and 120 * 2 = 240
// items. The trigger adds one audit_log row per item, hence 240 there as well.
constexpr int customerCount = 40;
constexpr int ordersPerCustomer = 3;
constexpr int itemsPerOrder = 2;
constexpr int itemCount = customerCount * ordersPerCustomer * itemsPerOrder;

// A literal in a trigger body: schema, never data, so it must come back as it was written.
constexpr std::string_view triggerLiteral = "added for trigger@schema-example.org; it''s logged";

// Names with every character a dump has to escape or carry through: quotes, backslashes, line
// breaks, tabs and text beyond ASCII.
constexpr std::string_view trickyNames[] = {
    "Zoë O'Brien", "José \"Pepe\" Núñez", "Back\\Slash Bob", "Line\nBreak Lee",
    "李小龙",      "Åsa Ängström",        "Tab\tTom",        "Carriage\rReturn Ruth",
};

// Writes text as a MySQL string literal with backslash escapes: a'b becomes 'a\'b'. Tabs and the
// bytes of UTF-8 characters pass through as they are. The leak check at the end of the round trip
// also uses it, to build the escaped form of an address.
std::string sqlLiteral(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out + "'";
}

// The personal values the source database holds; none of them may survive the scrub.
struct PersonalValues {
    // One address per customer, in id order.
    std::vector<std::string> emails;
    // Holds just the numbers stored in the phone column, 32 for the 40 customers.
    std::vector<std::string> phones;
};

// Customer 4 gets o'hara.4@mail-example.org, customer 5 customer.5@mail-example.org. The number
// keeps addresses distinct, and calling this for both customers and orders gives the two tables
// equal values to join on.
std::string email(int customer) {
    // Every fourth address carries an apostrophe, which the dump escapes.
    return (customer % 4 == 0 ? "o'hara." : "customer.") + std::to_string(customer) + "@mail-example.org";
}

// Customer 1 gets +1 (555) 201-1001 and customer 40 ends in 1040. No character here needs escaping
// in SQL.
std::string phone(int customer) { return "+1 (555) 201-" + std::to_string(1000 + customer); }

// Schema and rows of the source database, plus the personal values written into it.
std::string sourceScript(PersonalValues& personal) {
    std::ostringstream sql;
    // Parent tables come before the tables whose foreign keys name them, and the trigger exists
    // before the first item is inserted, so that every item is logged. triggerLiteral goes in
    // unescaped because its quote is already doubled for SQL.
    sql << "CREATE TABLE customers (\n"
           "  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,\n"
           "  email VARCHAR(255) NOT NULL,\n"
           "  full_name VARCHAR(200) NOT NULL,\n"
           "  phone VARCHAR(40) NULL,\n"
           "  notes TEXT NULL,\n"
           "  profile JSON NULL,\n"
           "  photo BLOB NULL,\n"
           "  KEY idx_customers_email (email)\n"
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "CREATE TABLE orders (\n"
           "  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,\n"
           "  customer_id INT NOT NULL,\n"
           "  customer_email VARCHAR(255) NOT NULL,\n"
           "  total DECIMAL(10,2) NOT NULL,\n"
           "  shipping_note TEXT NULL,\n"
           "  CONSTRAINT fk_orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id)\n"
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "CREATE TABLE order_items (\n"
           "  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,\n"
           "  order_id INT NOT NULL,\n"
           "  sku VARCHAR(20) NOT NULL,\n"
           "  gift_message VARCHAR(200) NULL,\n"
           "  CONSTRAINT fk_items_order FOREIGN KEY (order_id) REFERENCES orders (id)\n"
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "CREATE TABLE audit_log (\n"
           "  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,\n"
           "  item_id INT NOT NULL,\n"
           "  note VARCHAR(200) NOT NULL,\n"
           "  at DATETIME NOT NULL\n"
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
           "CREATE TRIGGER items_audit AFTER INSERT ON order_items FOR EACH ROW "
           "INSERT INTO audit_log (item_id, note, at) VALUES (NEW.id, '"
        << triggerLiteral << "', NOW());\n";
    for (int c = 1; c <= customerCount; ++c) {
        const std::string address = email(c);
        // With eight names, customer 8 wraps round to index 0. The number appended keeps the full
        // names distinct although the names repeat.
        const std::string name = std::string(trickyNames[c % std::size(trickyNames)]) + " " + std::to_string(c);
        // Customers 4, 9 and so on up to 39 have no phone, which gives the preserved-NULL check 8
        // rows in this column.
        const bool hasPhone = c % 5 != 4;
        personal.emails.push_back(address);
        if (hasPhone) personal.phones.push_back(phone(c));
        std::string notes = "NULL";
        // Customers 3, 10, 17, 24, 31 and 38 get NULL, while 11, 22 and 33 get an empty text, so
        // the two must stay apart. The other notes hold text that looks like the end of a tuple or
        // a new INSERT, which a parser must not take for one while inside a string.
        if (c % 7 != 3) {
            notes = sqlLiteral(c % 11 == 0 ? std::string()
                                           : "it's \"quoted\", a back\\slash, a tab\t, a new\nline, CR\r, "
                                             "ünïcödé ✓ 🎉, ), (VALUES; INSERT INTO x VALUES (1); #" +
                                                 std::to_string(c));
        }
        // NULL for customers 5, 11, 17, 23, 29 and 35. Elsewhere the document repeats the address
        // and a phone number inside the JSON. The tag is written b\\c in JSON, and sqlLiteral
        // doubles its backslashes once more, so the value passes through two layers of escaping.
        const std::string profile =
            c % 6 == 5 ? "NULL"
                       : sqlLiteral("{\"email\": \"" + address + "\", \"phone\": \"" + phone(c) +
                                    "\", \"tier\": \"gold\", \"tags\": [\"ä\", \"b\\\\c\"], \"visits\": " +
                                    std::to_string(c) + "}");
        // Raw bytes that are no UTF-8, NUL, quotes, backslashes and 0x1A in every tenth photo.
        const std::string photo = c % 10 == 7 ? "X'FFD8FFE0005C27225C5C0A0D1A80C328" + std::to_string(10 + c) + "'" : "NULL";
        // The photo literal ends in the two decimal digits of 10 + c, read as one hex byte:
        // customer 7 ends in 0x17. That keeps the number of hex digits even and each photo
        // different. The variables notes, profile and photo are already complete SQL expressions
        // or NULL, so they aren't quoted again.
        sql << "INSERT INTO customers (id, email, full_name, phone, notes, profile, photo) VALUES (" << c << ", "
            << sqlLiteral(address) << ", " << sqlLiteral(name) << ", "
            << (hasPhone ? sqlLiteral(phone(c)) : std::string("NULL")) << ", " << notes << ", " << profile << ", "
            << photo << ");\n";
    }
    // These run on across customers, so ids have no gaps: customer c owns orders 3c - 2 to 3c, and
    // items go from 1 to 240.
    int order = 0;
    int item = 0;
    for (int c = 1; c <= customerCount; ++c) {
        for (int k = 0; k < ordersPerCustomer; ++k) {
            ++order;
            const std::string note = order % 4 == 0 ? "NULL" : sqlLiteral("Leave at the door\n'back' ✓ " + std::to_string(order));
            // Stores the same address as the customer's own row, which the join check depends on.
            // The total is the order number times 7 with .25 added, 7.25 for order 1 and 840.25
            // for order 120.
            sql << "INSERT INTO orders VALUES (" << order << ", " << c << ", " << sqlLiteral(email(c)) << ", "
                << order * 7 << ".25, " << note << ");\n";
            for (int i = 0; i < itemsPerOrder; ++i) {
                ++item;
                const std::string gift = item % 3 == 0 ? "NULL" : sqlLiteral("Für dich — \"alles\" Gute\\o/ " + std::to_string(item));
                sql << "INSERT INTO order_items VALUES (" << item << ", " << order << ", 'SKU-" << item << "', "
                    << gift << ");\n";
            }
        }
    }
    return sql.str();
}

// Names must match exactly, so a table listed with its database in front isn't found under its
// bare name. The pointer refers into `tables` and is good only while that vector and its columns
// aren't resized; nullptr means no match.
ColumnRule* findRule(std::vector<TableSchema>& tables, std::string_view table, std::string_view column) {
    for (TableSchema& t : tables) {
        if (t.name != table) continue;
        for (ColumnRule& rule : t.columns) {
            if (rule.columnName == column) return &rule;
        }
    }
    return nullptr;
}

// Tab-separated query output split into lines.
std::vector<std::string> lines(const std::string& text) {
    // A final line break adds no empty entry: "1\n2\n" gives two lines. One line is one row only
    // because the client escapes line breaks inside values.
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// An empty cell in the middle is kept, but one at the very end is lost: a line ending in a tab
// yields one cell fewer. Callers must therefore select a last column that is never empty.
std::vector<std::string> tabSeparated(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    return cells;
}

// Creates and drops the test's databases, and runs SQL in them.
class Databases {
public:
    // Keeps references only, so the client and the scratch directory must be declared before this
    // object and outlive it.
    Databases(const MariaDBClient& client, const testing::ScratchDirectory& dir) : client_(client), dir_(dir) {}
    // Still needs the client and the directory, since each DROP is written to a script and run. IF
    // EXISTS covers a database that was never created or that the test dropped itself. Results are
    // ignored, so a failed cleanup doesn't fail a test.
    ~Databases() {
        for (const std::string& name : created_) run("DROP DATABASE IF EXISTS `" + name + "`;");
    }
    // A copy would drop the same databases a second time, possibly while the other object still
    // uses them.
    Databases(const Databases&) = delete;
    Databases& operator=(const Databases&) = delete;

    std::string create(std::string_view role) {
        std::string name = MariaDBClient::uniqueDatabaseName(role);
        const auto result = run("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4;");
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        // The name is recorded and returned even after a failure.
        EXPECT_EQ(result.exitCode, 0) << result.output;
        created_.push_back(name);
        return name;
    }

    MariaDBClient::Result run(const std::string& sql, std::string_view database = {}) {
        // The counter gives each statement a file of its own, statement-0.sql, statement-1.sql and
        // so on, so earlier scripts stay in place while the test runs.
        const auto script = dir_.write("statement-" + std::to_string(scripts_++) + ".sql", sql);
        return client_.runScript(script, database);
    }

    std::string query(const std::string& sql, std::string_view database) {
        const auto result = run(sql, database);
        // After a failure the returned text holds the client's error message, so a caller
        // comparing it with expected rows is likely to report a second failure.
        EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.output;
        return result.output;
    }

private:
    const MariaDBClient& client_;
    const testing::ScratchDirectory& dir_;
    std::vector<std::string> created_;
    int scripts_ = 0;
};

// A change made by hand to the dump the tool wrote.
enum class HandEdit {
    none,
    // " -- Alice's account" after every customers statement: a comment holding a quote.
    trailingComment,
};

struct DumpForm {
    // Becomes the last part of the test name, where GoogleTest accepts only letters, digits and
    // underscores.
    std::string_view name;
    // Placed unquoted in the command line, so several options can be given with spaces between
    // them; empty means the tool's defaults.
    std::string_view options;
    HandEdit edit = HandEdit::none;
};

void applyHandEdit(HandEdit edit, const std::filesystem::path& dump) {
    if (edit == HandEdit::none) return;
    std::istringstream in(testing::readBytes(dump));
    std::string edited;
    // True from the line that opens a customers INSERT to the line that ends it with a semicolon,
    // since one statement can span several lines. The opening test runs first, so a statement on a
    // single line is opened and closed in the same pass.
    bool inCustomers = false;
    for (std::string line; std::getline(in, line);) {
        edited += line;
        if (line.starts_with("INSERT INTO `customers`")) inCustomers = true;
        if (inCustomers && line.ends_with(";")) {
            edited += " -- Alice's account";
            inCustomers = false;
        }
        edited += '\n';
    }
    // The temporary stream is closed at the end of this statement, so the edited dump is complete
    // on disk when the function returns. Binary mode keeps the other bytes as they were read.
    std::ofstream(dump, std::ios::binary | std::ios::trunc) << edited;
}

// Names the form in test names and messages.
void PrintTo(const DumpForm& form, std::ostream* out) { *out << form.name; }

class MariaDBRoundTrip : public ::testing::TestWithParam<DumpForm> {};

// Builds a source database, dumps it in one form, scrubs the dump and restores it into a second
// database. Source and restored copy then exist side by side, so most checks run one query on both
// and compare the answers; the last ones search the text of the output file.
TEST_P(MariaDBRoundTrip, ScrubbedDumpLoadsWithRowsJoinsAndUnruledValuesIntactAndNoPersonalValueLeft) {
    const auto client = MariaDBClient::fromEnvironment();
    if (!client) {
        GTEST_SKIP() << testing::mariaDBSocketVariable
                     << " is not set; start a server with tests/Integration/start-mariadb.sh STATE_DIR and export "
                        "the line it prints";
    }
    testing::ScratchDirectory dir;
    Databases databases(*client, dir);

    PersonalValues personal;
    const std::string source = databases.create("source");
    const auto loaded = databases.run(sourceScript(personal), source);
    ASSERT_EQ(loaded.exitCode, 0) << loaded.output;

    const auto dumpPath = dir.file("dump.sql");
    const auto dumped = client->dump(source, GetParam().options, dumpPath);
    ASSERT_EQ(dumped.exitCode, 0) << dumped.output;
    // Must come before the inspection, so that inspect and scrub both read the edited dump.
    applyHandEdit(GetParam().edit, dumpPath);

    // Rules on the personal columns; every other column keeps its bytes.
    const DumpInspectionResult inspection = MySQLStreamEngine::inspect(dumpPath);
    std::vector<TableSchema> tables = inspection.tables;
    ASSERT_EQ(tables.size(), 4u);
    // Clears what the inspection may have enabled, leaving only the five rules below in force.
    for (TableSchema& table : tables) {
        for (ColumnRule& rule : table.columns) rule.isEnabled = false;
    }
    const struct {
        std::string_view table;
        std::string_view column;
        ScrubStrategy strategy;
    } ruled[] = {
        {"customers", "email", ScrubStrategy::deterministicEmail},
        {"customers", "full_name", ScrubStrategy::fullName},
        {"customers", "phone", ScrubStrategy::phone},
        {"customers", "profile", ScrubStrategy::jsonbPathScrub},
        {"orders", "customer_email", ScrubStrategy::deterministicEmail},
    };
    // customers.email and orders.customer_email share one strategy, since equal addresses must get
    // equal fakes for the join to hold. preserveNull backs the later check that NULL stays NULL,
    // and clearing jsonPaths removes any paths the inspection may have set.
    for (const auto& r : ruled) {
        ColumnRule* rule = findRule(tables, r.table, r.column);
        ASSERT_NE(rule, nullptr) << r.table << "." << r.column;
        rule->strategy = r.strategy;
        rule->isEnabled = true;
        rule->preserveNull = true;
        rule->jsonPaths.clear();
    }

    const std::map<std::string, std::int64_t> expectedRows = {
        {"customers", customerCount},
        {"orders", customerCount * ordersPerCustomer},
        {"order_items", itemCount},
        {"audit_log", itemCount},
    };
    for (const TableSchema& table : inspection.tables) {
        // The inspected count must be exact here despite the field's name. A table not listed in
        // the map makes at() throw, which also fails the test.
        EXPECT_EQ(table.estimatedRowCount, expectedRows.at(table.name)) << table.name;
    }

    const auto outputPath = dir.file("scrubbed.sql");
    const DeterministicScrubber scrubber("round-trip-salt");
    const auto metrics = MySQLStreamEngine::scrub(
        {.inputPath = dumpPath, .outputPath = outputPath, .tables = tables, .scrubber = scrubber});
    // 40 * (1 + 3) + 2 * 240 = 640. Rows of order_items and audit_log count too, although no
    // column of theirs is ruled.
    EXPECT_EQ(metrics.rowsProcessed, customerCount * (1 + ordersPerCustomer) + 2 * itemCount);

    const std::string restored = databases.create("restored");
    // --compact leaves out the dump's own "FOREIGN_KEY_CHECKS=0" while tables come in name order.
    const auto restoreScript = dir.write("restore.sql", "SET FOREIGN_KEY_CHECKS=0;\n" + testing::readBytes(outputPath));
    const auto reloaded = client->runScript(restoreScript, restored);
    ASSERT_EQ(reloaded.exitCode, 0) << reloaded.output;

    // audit_log must hold 240 rows again: if the restored trigger fired while the items were
    // loading, it would hold more. The client ends its output with a line break, hence the one
    // added to the number.
    for (const auto& [table, rows] : expectedRows) {
        const std::string count = "SELECT COUNT(*) FROM `" + table + "`;";
        EXPECT_EQ(databases.query(count, restored), std::to_string(rows) + "\n") << table;
    }
    const std::string join = "SELECT COUNT(*) FROM orders o JOIN customers c ON c.email = o.customer_email;";
    // Checked on the source first, so the next line can't pass by comparing two empty joins. Each
    // order matches one customer, giving 120. Differing fakes for one address would lower the
    // restored number, and one fake shared by two customers would raise it.
    EXPECT_EQ(databases.query(join, source), std::to_string(customerCount * ordersPerCustomer) + "\n");
    EXPECT_EQ(databases.query(join, restored), databases.query(join, source));

    // Unruled columns, also those of ruled tables, come back byte for byte.
    for (const std::string unruled : {"SELECT id, HEX(notes), IFNULL(HEX(photo), 'NULL') FROM customers ORDER BY id;",
                                      "SELECT id, item_id, HEX(note), at FROM audit_log ORDER BY id;",
                                      "SELECT TRIGGER_NAME, HEX(ACTION_STATEMENT) FROM information_schema.TRIGGERS "
                                      "WHERE TRIGGER_SCHEMA = DATABASE();",
                                      "SELECT id, customer_id, total, HEX(shipping_note) FROM orders ORDER BY id;",
                                      "SELECT id, order_id, sku, HEX(gift_message) FROM order_items ORDER BY id;"}) {
        // HEX shows each byte, so a change in encoding or escaping can't hide in the printed text.
        // Hex digits never spell NULL, which keeps a missing value apart from a stored one.
        EXPECT_EQ(databases.query(unruled, restored), databases.query(unruled, source)) << unruled;
    }

    // Every ruled value changed; NULLs stayed NULL; the JSON documents are still JSON.
    const std::string ruledValues =
        "SELECT id, HEX(email), HEX(full_name), IFNULL(HEX(phone), 'NULL'), IFNULL(HEX(profile), 'NULL') "
        "FROM customers ORDER BY id;";
    const auto before = lines(databases.query(ruledValues, source));
    const auto after = lines(databases.query(ruledValues, restored));
    ASSERT_EQ(before.size(), after.size());
    // Pools the originals of all customers and columns, so a scrubbed cell fails even when it
    // holds another customer's value and not its own. Column 0, the id, is left out because it
    // must not change.
    std::set<std::string> originalCells;
    for (const std::string& row : before) {
        const auto cells = tabSeparated(row);
        for (std::size_t column = 1; column < cells.size(); ++column) {
            if (cells[column] != "NULL") originalCells.insert(cells[column]);
        }
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto was = tabSeparated(before[i]);
        const auto now = tabSeparated(after[i]);
        // Keeps the shared column index below within both rows. The last column is hex text or the
        // word NULL, never empty, so tabSeparated loses no cell here.
        ASSERT_EQ(was.size(), now.size());
        EXPECT_EQ(now[0], was[0]);
        for (std::size_t column = 1; column < now.size(); ++column) {
            if (was[column] == "NULL") {
                EXPECT_EQ(now[column], "NULL") << "customer " << was[0] << ", column " << column;
            } else {
                EXPECT_FALSE(originalCells.contains(now[column]))
                    << "customer " << was[0] << ", column " << column << " holds an original value";
            }
        }
    }
    EXPECT_EQ(databases.query("SELECT COUNT(*) FROM customers WHERE profile IS NOT NULL AND NOT JSON_VALID(profile);",
                              restored),
              "0\n");

    const std::string output = testing::readBytes(outputPath);
    // Searched with its doubled quote, just as the trigger was written. The literal contains
    // something shaped like an address, which must stay because it belongs to the schema.
    EXPECT_NE(output.find(triggerLiteral), std::string::npos);
    for (const std::string& value : personal.emails) {
        EXPECT_EQ(output.find(value), std::string::npos) << value;
        // The dump writes an apostrophe with a backslash, so o'hara.4@ stands there as o\'hara.4@
        // and the plain search above would miss it. substr strips the two quotes that sqlLiteral
        // puts around the text.
        EXPECT_EQ(output.find(sqlLiteral(value).substr(1, sqlLiteral(value).size() - 2)), std::string::npos) << value;
    }
    for (const std::string& value : personal.phones) {
        EXPECT_EQ(output.find(value), std::string::npos) << value;
    }
}

// Each entry runs the whole round trip once and is listed under its own name. The hand edit goes
// with the default options because applyHandEdit looks for lines starting with INSERT INTO, which
// a dump made with --replace doesn't write.
INSTANTIATE_TEST_SUITE_P(MariaDBDumpForms, MariaDBRoundTrip,
                         ::testing::Values(DumpForm{"extendedInsert", ""},
                                           DumpForm{"skipExtendedInsert", "--skip-extended-insert"},
                                           DumpForm{"replace", "--replace"},
                                           DumpForm{"insertIgnore", "--insert-ignore"},
                                           DumpForm{"hexBlob", "--hex-blob"},
                                           DumpForm{"compact", "--compact"},
                                           DumpForm{"trailingCommentWithQuote", "", HandEdit::trailingComment}),
                         [](const ::testing::TestParamInfo<DumpForm>& info) { return std::string(info.param.name); });

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and let the test go on without a server.
#define SKIP_WITHOUT_SERVER(client)                                                                            \
    if (!(client)) GTEST_SKIP() << testing::mariaDBSocketVariable << " is not set"

TEST(MariaDBCutOffDump, DumpEndingInsideARuledStringFailsAndLeavesNoOutput) {
    const auto client = MariaDBClient::fromEnvironment();
    SKIP_WITHOUT_SERVER(client);
    testing::ScratchDirectory dir;
    Databases databases(*client, dir);
    PersonalValues personal;
    const std::string source = databases.create("source");
    ASSERT_EQ(databases.run(sourceScript(personal), source).exitCode, 0);
    const auto dumpPath = dir.file("dump.sql");
    ASSERT_EQ(client->dump(source, "", dumpPath).exitCode, 0);

    // Cut inside the first customer's e-mail address.
    const std::string dump = testing::readBytes(dumpPath);
    const std::size_t statement = dump.find("INSERT INTO `customers`");
    ASSERT_NE(statement, std::string::npos);
    // The id before it is unquoted, so the first quote after the statement's start opens the
    // address. Adding 6 keeps that quote and five characters: the dump ends in 'custo with the
    // string still open.
    const std::size_t cut = dump.find('\'', statement) + 6;
    std::ofstream(dumpPath, std::ios::binary | std::ios::trunc) << dump.substr(0, cut);
    const auto line = 1 + std::count(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(statement), '\n');

    // Stands outside the try block, so inspecting the cut dump must succeed; only the scrub is
    // expected to fail.
    std::vector<TableSchema> tables = MySQLStreamEngine::inspect(dumpPath).tables;
    ColumnRule* rule = findRule(tables, "customers", "email");
    ASSERT_NE(rule, nullptr);
    rule->isEnabled = true;
    rule->strategy = ScrubStrategy::deterministicEmail;
    const auto outputPath = dir.file("scrubbed.sql");
    try {
        MySQLStreamEngine::scrub({.inputPath = dumpPath,
                                  .outputPath = outputPath,
                                  .tables = tables,
                                  .scrubber = DeterministicScrubber("cut-salt")});
        // Reached only if scrub returns normally. An exception of another type isn't caught here
        // and fails the test as well.
        ADD_FAILURE() << "a dump cut off inside a string was scrubbed";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::dumpEndsInsideData);
        EXPECT_EQ(std::string(error.what()),
                  "The dump ends inside the data of table customers (line " + std::to_string(line) + ")");
    }
    // A file holding only the part before the cut could be mistaken for a finished scrub, so
    // nothing may remain at the output path.
    EXPECT_FALSE(std::filesystem::exists(outputPath));
}

TEST(MariaDBSeveralDatabases, TablesOfTheSameNameInTwoDatabasesKeepTheirOwnColumns) {
    const auto client = MariaDBClient::fromEnvironment();
    SKIP_WITHOUT_SERVER(client);
    testing::ScratchDirectory dir;
    Databases databases(*client, dir);
    const std::string crm = databases.create("crm");
    const std::string shop = databases.create("shop");
    // The same table name, the personal column at another position.
    ASSERT_EQ(databases.run("CREATE TABLE users (id INT PRIMARY KEY, nickname VARCHAR(40), email VARCHAR(200));\n"
                            "INSERT INTO users VALUES (1,'ace','crm1@mail-example.org'),(2,'bee','crm2@mail-example.org');\n",
                            crm).exitCode,
              0);
    ASSERT_EQ(databases.run("CREATE TABLE users (id INT PRIMARY KEY, email VARCHAR(200), nickname VARCHAR(40));\n"
                            "INSERT INTO users VALUES (1,'shop1@mail-example.org','cat'),(2,'shop2@mail-example.org','dog'),"
                            "(3,'shop3@mail-example.org','eel');\n",
                            shop).exitCode,
              0);
    const auto dumpPath = dir.file("dump.sql");
    // Both names go in as one argument with a space between, which the shell splits into two. This
    // works because the generated names contain no spaces or special characters.
    ASSERT_EQ(client->dump(crm + " " + shop, "--databases", dumpPath).exitCode, 0);

    const DumpInspectionResult inspection = MySQLStreamEngine::inspect(dumpPath);
    std::map<std::string, std::int64_t> rows;
    for (const TableSchema& table : inspection.tables) rows[table.name] = table.estimatedRowCount;
    // With several databases in a dump, a table's name includes its database. Under the bare name
    // users both tables would fall into one map entry, and the comparison would fail.
    EXPECT_EQ(rows, (std::map<std::string, std::int64_t>{{crm + ".users", 2}, {shop + ".users", 3}}));

    std::vector<TableSchema> tables = inspection.tables;
    for (TableSchema& table : tables) {
        for (ColumnRule& rule : table.columns) {
            // Email is the third column in crm and the second in shop. If the engine applied one
            // table's layout to the other, it would fake nicknames and leave addresses, which the
            // checks below would show.
            rule.isEnabled = rule.columnName == "email";
            rule.strategy = rule.isEnabled ? ScrubStrategy::deterministicEmail : ScrubStrategy::keepAsIs;
        }
    }
    const auto outputPath = dir.file("scrubbed.sql");
    const auto metrics = MySQLStreamEngine::scrub({.inputPath = dumpPath,
                                                   .outputPath = outputPath,
                                                   .tables = tables,
                                                   .scrubber = DeterministicScrubber("two-db-salt")});
    EXPECT_EQ(metrics.rowsProcessed, 5);
    // Two rows in crm and three in shop, each with one ruled cell, make 5 for both figures.
    EXPECT_EQ(metrics.cellsScrubbed, 5);
    const std::string output = testing::readBytes(outputPath);
    EXPECT_EQ(output.find("@mail-example.org"), std::string::npos);

    // The dump recreates its databases under their own names: drop them, then restore.
    const std::string unruled = "SELECT id, HEX(nickname) FROM users ORDER BY id;";
    // Read now, because the databases are dropped before the restore and there is no second copy
    // to compare with.
    const std::string crmBefore = databases.query(unruled, crm);
    const std::string shopBefore = databases.query(unruled, shop);
    ASSERT_EQ(databases.run("DROP DATABASE `" + crm + "`; DROP DATABASE `" + shop + "`;").exitCode, 0);
    // No database is named, as the dump creates and selects its own. They come back under the
    // names that Databases recorded, so its destructor still removes them.
    const auto restored = client->runScript(outputPath);
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(databases.query(unruled, crm), crmBefore);
    EXPECT_EQ(databases.query(unruled, shop), shopBefore);
    // Together with the nickname comparison, this shows that the fakes landed in the email column
    // of each table: two rows in crm, three in shop.
    EXPECT_EQ(databases.query("SELECT COUNT(*) FROM users WHERE email LIKE '%@example.test';", crm), "2\n");
    EXPECT_EQ(databases.query("SELECT COUNT(*) FROM users WHERE email LIKE '%@example.test';", shop), "3\n");
}

}  // namespace
}  // namespace veilbrook
