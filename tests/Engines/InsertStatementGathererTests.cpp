/*
 * Checks how an InsertStatementGatherer, fed one line at a time, recognises SQL insert statements,
 * joins those that run over several lines, and reports lines that belong to none. Tests on
 * statuses look at what feed() returns for each line. Tests on output go through Driver, which
 * splits the input, feeds the lines, hands each finished statement to a callback and calls
 * finish() once the input ends. From there the text is either rebuilt under column rules or kept
 * with its parse for inspection. Expected fake values come from the same shared scrubber that does
 * the rebuilding, so both sides agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/InsertStatementGatherer.h"
#include "ColumnRules.h"

namespace veilbrook {
namespace {

using Dialect = SQLInsertParser::Dialect;
using Status = InsertStatementGatherer::Status;

// One instance serves the whole test binary. Expected strings call fakeEmail() and fakePhone() on
// it while Driver passes it to the rebuild, so equal inputs have to give equal fakes. A second
// scrubber with another salt would break those comparisons.
const DeterministicScrubber& testScrubber() {
    static const DeterministicScrubber scrubber("gatherer-test-salt");
    return scrubber;
}

// Splits after each LF and keeps the terminator, so a CRLF stays whole and joining the pieces
// gives back the input. "a\nb" yields "a\n" and "b"; empty text yields no lines. The kept
// terminators matter because the tests compare output byte for byte.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Since the views in parsed refer to text, a Statement has to outlive anything read from its
// parse, and text must not be changed while parsed is in use.
struct Statement {
    std::string text;
    std::optional<SQLInsertParser::ParsedInsert> parsed;  // views point into `text`
};

// Drives a gatherer the way an engine does. Every line is handed over from one reused buffer,
// overwritten before the next line is read, as a line reader's view would be.
class Driver {
public:
    explicit Driver(Dialect dialect) : dialect_(dialect), gatherer_(dialect) {}

    // The scrubbed text, ruled by value position.
    std::string scrub(std::string_view input, const std::vector<const ColumnRule*>& rules) {
        // Output is built in input order: passed lines are appended as they are, and finished
        // statements are appended either rebuilt or, when the gatherer offers no parse, verbatim.
        // A null entry in rules leaves that value position alone, and rules may be shorter than a
        // row; an empty list changes no value.
        std::string out;
        run(input, [&](std::string_view line) { out += line; },
            [&](std::string_view text, const SQLInsertParser::ParsedInsert* parsed) {
                if (parsed == nullptr) {
                    out += text;
                    return;
                }
                SQLInsertParser::rebuildInsertLine(*parsed, rules, testScrubber(), dialect_, out);
            });
        return out;
    }

    std::vector<Statement> statements(std::string_view input) {
        // Collects the finished statements and drops the lines that are passed through, so the
        // size of the result counts statements, not lines.
        std::vector<Statement> found;
        run(input, [](std::string_view) {},
            [&](std::string_view text, const SQLInsertParser::ParsedInsert* parsed) {
                Statement& statement = found.emplace_back();
                // The gatherer goes on to further lines after this callback, so the text is copied
                // first and the views are then taken from the copy instead of from the gatherer.
                statement.text = std::string(text);
                // Parse the stable copy again; it must read the same.
                if (parsed != nullptr) {
                    // The two parser entry points are told apart by keepsLineLayout. The copy goes
                    // through the one that matches the gatherer's own parse, since the equality
                    // check below needs both results to come from the same kind of parse.
                    statement.parsed = parsed->keepsLineLayout
                                           ? SQLInsertParser::parseInsertStatement(statement.text, dialect_)
                                           : SQLInsertParser::parseInsertLine(statement.text, dialect_);
                    EXPECT_TRUE(statement.parsed);
                    if (statement.parsed) {
                        EXPECT_EQ(*statement.parsed, *parsed);
                    }
                }
            });
        return found;
    }

    // Returns one status per input line, in order. It does not call finish(), so a statement still
    // open at the end stays open in the gatherer, unlike after run().
    std::vector<Status> statuses(std::string_view input) {
        std::vector<Status> seen;
        lineBuffer_.clear();
        for (const std::string& line : splitLines(input)) {
            lineBuffer_.assign(line);
            seen.push_back(gatherer_.feed(lineBuffer_));
        }
        return seen;
    }

    InsertStatementGatherer& gatherer() { return gatherer_; }

private:
    // The path shared by scrub() and statements(). For each line exactly one thing happens: it is
    // passed on, held back because the statement goes on, or it completes a statement. The
    // complete callback gets a null parse when the statement could not be parsed and must handle
    // that.
    template <typename PassThrough, typename Complete>
    void run(std::string_view input, PassThrough passThrough, Complete complete) {
        for (const std::string& line : splitLines(input)) {
            lineBuffer_.assign(line);
            switch (gatherer_.feed(lineBuffer_)) {
            case Status::passThrough: passThrough(std::string_view(lineBuffer_)); break;
            case Status::needMoreLines: break;
            case Status::complete: complete(gatherer_.statementText(), gatherer_.parsedInsert()); break;
            }
            // Scribble over the line, as the next read would.
            lineBuffer_.assign(lineBuffer_.size(), '#');
        }
        // Without this step a statement whose terminator never came would be missing from the
        // result. finish() returns true when it has closed such a statement, which then takes the
        // same callback as any other.
        if (gatherer_.finish()) complete(gatherer_.statementText(), gatherer_.parsedInsert());
        EXPECT_FALSE(gatherer_.isGathering());
    }

    // Used for the second parse and for the rebuild. It has to equal the dialect the gatherer was
    // built with, as quoting rules differ between them.
    Dialect dialect_;
    InsertStatementGatherer gatherer_;
    std::string lineBuffer_;
};

// MARK: Recognising where a statement goes on

struct StartCase {
    // A row with two entries expects no problem, because problem has a default; only rows that end
    // with a reason name one.
    std::string line;
    Status expected;
    InsertStatementGatherer::Problem problem = InsertStatementGatherer::Problem::none;
};

TEST(InsertStatementGathererTests, DecidesFromTheFirstLineWhetherTheStatementGoesOn) {
    // What decides is whether the line ends inside something open. In "(1, 'a;" the semicolon lies
    // within an open string, so more lines are needed; in "(1, 2;" it lies outside any string, so
    // the statement ends there and is unparsable. The cases are C++ literals, so each backslash in
    // the SQL is written twice.
    const std::vector<StartCase> cases{
        {"INSERT INTO t VALUES (1);\n", Status::complete},
        // Without its terminator the statement may go on: a further row can follow on the next line.
        {"INSERT INTO t VALUES (1)\n", Status::needMoreLines},
        {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING;\r\n", Status::complete},
        {"INSERT INTO t VALUES\n", Status::needMoreLines},
        {"INSERT INTO t VALUES  \r\n", Status::needMoreLines},
        {"  insert into t (a, b) values\n", Status::needMoreLines},
        {"INSERT INTO t VALUES (1),\n", Status::needMoreLines},
        {"INSERT INTO t VALUES (1, 'a\n", Status::needMoreLines},
        {"INSERT INTO t VALUES (1, 'a;\n", Status::needMoreLines},
        {"INSERT INTO t (a,\n", Status::needMoreLines},
        {"INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = (\n", Status::needMoreLines},
        {"INSERT INTO t VALUES (1, 2;\n", Status::complete, InsertStatementGatherer::Problem::unparsable},
        // The forms dump tools and scripts write: any blanks between the words, any letter case.
        {"INSERT  INTO t VALUES\n", Status::needMoreLines},
        {"INSERT\tINTO t VALUES (1);\n", Status::complete},
        {"REPLACE INTO `t` VALUES (1);\n", Status::complete},
        {"insert ignore into `t` VALUES (1);\n", Status::complete},
        {"INSERT t VALUES (1);\n", Status::complete},
        {"INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a=VALUES(a);\n", Status::complete},
        // A trailing comment may hold a quote; it ends nothing and opens nothing.
        {"INSERT INTO t VALUES (1,'a'); -- Alice's account\n", Status::complete},
        {"INSERT INTO t VALUES (1,'a'); /* it's */\n", Status::complete},
        {"INSERT INTO t VALUES (1,'a'); # it's\n", Status::complete},
        {"INSERT INTO t VALUES (1,'C:\\\\');\n", Status::complete},
        {"\xEF\xBB\xBFINSERT INTO t VALUES (1);\n", Status::complete},
        // MySQL reads "…" as a string with backslash escapes.
        {"INSERT INTO t VALUES (1,\"it\\\"s; \", 'x');\n", Status::complete},
        // Data statements that cannot be rewritten complete with their reason.
        {"INSERT INTO t SELECT * FROM u;\n", Status::complete, InsertStatementGatherer::Problem::unparsable},
        {"INSERT INTO t SET a = 1;\n", Status::complete, InsertStatementGatherer::Problem::unparsable},
        {"INSERT INTO t VALUES (1), /* (2) */ (3);\n", Status::complete, InsertStatementGatherer::Problem::unparsable},
        {"INSERT INTO t VALUES (1 /* , 'x' */);\n", Status::complete, InsertStatementGatherer::Problem::unparsable},
        {"INSERT INTO t VALUES (1), ,(2, 'x');\n", Status::complete, InsertStatementGatherer::Problem::unparsable},
        {"INSERT INTO t VALUES (1); INSERT INTO u VALUES (2);\n", Status::complete,
         InsertStatementGatherer::Problem::malformed},
        {"LOAD DATA INFILE '/tmp/u.txt' INTO TABLE t;\n", Status::complete,
         InsertStatementGatherer::Problem::readsRowsFromOutside},
        {"SELECT 'INSERT INTO t VALUES';\n", Status::passThrough},
        {"INSERTED;\n", Status::passThrough},
        {"\n", Status::passThrough},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh gatherer for each case, because one that answered needMoreLines would take the
        // next case as a continuation of the same statement.
        InsertStatementGatherer gatherer(Dialect::mysql);
        EXPECT_EQ(gatherer.feed(c.line), c.expected);
        EXPECT_EQ(gatherer.isGathering(), c.expected == Status::needMoreLines);
        EXPECT_EQ(gatherer.problem(), c.problem);
        if (c.expected == Status::complete) {
            // The table name is expected for the cases that end with a problem too, so it has to
            // be found even when the rows cannot be parsed.
            EXPECT_EQ(gatherer.targetTable(), "t");
        }
    }
}

struct QuoteCase {
    std::string input;
    Dialect dialect;
    // One status for each line of input, including the lines after the statement has ended.
    std::vector<Status> expected;
};

TEST(InsertStatementGathererTests, TracksQuotesAcrossLinesByDialect) {
    // The first two cases share one input. In MySQL \' keeps the string open, so the semicolon is
    // data and line two completes the statement. In PostgreSQL the string closes after the
    // backslash, the semicolon ends the statement on line one, and "x');" is passed through. The E
    // prefix turns backslash escapes on again.
    const std::vector<QuoteCase> cases{
        // A backslash escapes the quote in MySQL only; in PostgreSQL the string closed.
        {"INSERT INTO t VALUES (1, 'it\\'s;\nx');\n", Dialect::mysql, {Status::needMoreLines, Status::complete}},
        {"INSERT INTO t VALUES (1, 'it\\'s;\nx');\n", Dialect::postgres, {Status::complete, Status::passThrough}},
        {"INSERT INTO t VALUES (1, E'it\\'s;\nx');\n", Dialect::postgres, {Status::needMoreLines, Status::complete}},
        {"INSERT INTO t VALUES (1, 'a\\\\');\n", Dialect::mysql, {Status::complete}},
        // A doubled quote stays inside the string.
        {"INSERT INTO t VALUES (1, 'a'';\nb'';\n');\n", Dialect::postgres,
         {Status::needMoreLines, Status::needMoreLines, Status::complete}},
        // Quotes inside names and names inside strings.
        {"INSERT INTO \"we'ird\" VALUES\n(1);\n", Dialect::postgres, {Status::needMoreLines, Status::complete}},
        {"INSERT INTO `it's` VALUES (1);\n", Dialect::mysql, {Status::complete}},
        {"INSERT INTO t VALUES\n('a\"b'),\n('`');\n", Dialect::mysql,
         {Status::needMoreLines, Status::needMoreLines, Status::complete}},
        // A row on the line after a closed tuple list still belongs to the statement.
        {"INSERT INTO t VALUES (1,'a')\n,(2,'b');\n", Dialect::mysql, {Status::needMoreLines, Status::complete}},
        // A ";" at a line end inside a string does not end the statement; blanks after one do not hide it.
        {"INSERT INTO t VALUES (1, 'x\ny;\nz');  \r\nSELECT 1;\n", Dialect::postgres,
         {Status::needMoreLines, Status::needMoreLines, Status::complete, Status::passThrough}},
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(c.input);
        Driver driver(c.dialect);
        EXPECT_EQ(driver.statuses(c.input), c.expected);
    }
}

// MARK: Gathered statements

TEST(InsertStatementGathererTests, ScrubsOneTuplePerLineDumpsKeepingTheirLayout) {
    const std::string input =
        "-- dump\n"
        "INSERT INTO `users` VALUES\n"
        "(1,'ann@example.com','it\\'s'),\n"
        "(2,'bob@example.com',NULL);\n"
        "UNLOCK TABLES;\n";
    const ColumnRule email = testing::makeRule({.name = "c", .strategy = ScrubStrategy::deterministicEmail});
    const ColumnRule redact = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    Driver driver(Dialect::mysql);
    const std::string expected =
        "-- dump\n"
        "INSERT INTO `users` VALUES\n"
        "(1,'" + testScrubber().fakeEmail("ann@example.com") + "','[REDACTED]'),\n"
        "(2,'" + testScrubber().fakeEmail("bob@example.com") + "',NULL);\n"
        "UNLOCK TABLES;\n";
    // Rules go by position: the id has none, the address gets a fake and the third value is
    // redacted. NULL in the second row stays NULL although its position is ruled. The comment line
    // and UNLOCK TABLES are passed through unchanged.
    EXPECT_EQ(driver.scrub(input, {nullptr, &email, &redact}), expected);
}

TEST(InsertStatementGathererTests, ScrubsValuesHoldingLineBreaks) {
    const std::string input =
        "INSERT INTO public.notes VALUES (1, 'Dear Ann,\n"
        "call me;\n"
        "bye'), (2, E'one\\ntwo');\n"
        "INSERT INTO public.notes VALUES (3, 'single');\n";
    const ColumnRule redact = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    Driver driver(Dialect::postgres);
    const auto statements = driver.statements(input);
    ASSERT_EQ(statements.size(), 2u);
    ASSERT_TRUE(statements[0].parsed);
    EXPECT_EQ(statements[0].parsed->row(0)[1].unquotedString(), "Dear Ann,\ncall me;\nbye");
    // The SQL holds a backslash and an n inside E'...', which unquoting turns into a real line
    // break. Row 0 differs in that its breaks stand literally in the string.
    EXPECT_EQ(statements[0].parsed->row(1)[1].unquotedString(), "one\ntwo");
    // Blanks after the commas disappear, both within a tuple and between these two tuples, and the
    // E prefix stays in front of the replaced string. A new Driver is used so that no state from
    // the run above plays a part.
    EXPECT_EQ(Driver(Dialect::postgres).scrub(input, {nullptr, &redact}),
              "INSERT INTO public.notes VALUES (1,'[REDACTED]'),(2,E'[REDACTED]');\n"
              "INSERT INTO public.notes VALUES (3,'[REDACTED]');\n");
    // Unruled, the line breaks inside the string are written back as they were.
    EXPECT_EQ(Driver(Dialect::postgres).scrub(input, {}),
              "INSERT INTO public.notes VALUES (1,'Dear Ann,\ncall me;\nbye'),(2,E'one\\ntwo');\n"
              "INSERT INTO public.notes VALUES (3,'single');\n");
}

TEST(InsertStatementGathererTests, KeepsClausesAndLineBreaksAroundTheTuples) {
    const std::vector<std::string> inputs{
        "INSERT INTO t (a, b) VALUES\n    (1, 'x'),\n    (2, 'y')\nON DUPLICATE KEY UPDATE b = VALUES(b);\n",
        "INSERT INTO t (\n  a,\n  b\n) VALUES\r\n(1, 'x'),\r\n(2, 'y');\r\n",
    };
    const ColumnRule redact = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        std::string expected = input;
        // Builds the expected text by swapping the tuples alone. value[1] is the digit, so "(1,
        // 'x')" becomes "(1,'[REDACTED]')", while the indentation, line breaks and clauses around
        // it are left as in the input.
        for (const std::string_view value : {"(1, 'x')", "(2, 'y')"}) {
            const std::string replacement = std::string("(") + value[1] + ",'[REDACTED]')";
            expected.replace(expected.find(value), value.size(), replacement);
        }
        EXPECT_EQ(Driver(Dialect::mysql).scrub(input, {nullptr, &redact}), expected);
    }
}

TEST(InsertStatementGathererTests, CompletesAnUnfinishedStatementAtTheEndOfInput) {
    const ColumnRule redact = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    // Parses: scrubbed although no ";" ever came.
    EXPECT_EQ(Driver(Dialect::mysql).scrub("INSERT INTO t VALUES\n(1,'a'),\n(2,'b')\n", {nullptr, &redact}),
              "INSERT INTO t VALUES\n(1,'[REDACTED]'),\n(2,'[REDACTED]')\n");
    // Cut off inside a string: nothing is made up; the engines fail the run for it.
    Driver cutOff(Dialect::mysql);
    // A redact rule is given for the open value, yet the text comes back unchanged, since a
    // statement without a parse is written verbatim.
    EXPECT_EQ(cutOff.scrub("INSERT INTO t VALUES (1,'open\nstill open", {nullptr, &redact}),
              "INSERT INTO t VALUES (1,'open\nstill open");
    EXPECT_EQ(cutOff.gatherer().problem(), InsertStatementGatherer::Problem::endsInsideStatement);
    // The two lines are the one ending after 'open and the unterminated "still open". Problem and
    // line count can still be read after finish() has run.
    EXPECT_EQ(cutOff.gatherer().lineCount(), 2);
    // Does not parse: written back verbatim.
    const std::string unparsed = "INSERT INTO t (a,\nb\n";
    Driver driver(Dialect::mysql);
    EXPECT_EQ(driver.scrub(unparsed, {&redact}), unparsed);
    // Driver has already called finish() at the end of the input, so a second call has nothing
    // left to close and returns false. The statement is therefore not delivered twice.
    EXPECT_FALSE(driver.gatherer().finish());
}

TEST(InsertStatementGathererTests, GatheredStatementThatDoesNotParseComesBackVerbatim) {
    const std::string input = "INSERT INTO t (a,\nb) SELECT a, b FROM u;\nSELECT 1;\n";
    Driver driver(Dialect::postgres);
    const auto statements = driver.statements(input);
    // "SELECT 1;" is passed through and dropped by statements(), which leaves the one insert,
    // joined from its two lines.
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0].text, "INSERT INTO t (a,\nb) SELECT a, b FROM u;\n");
    EXPECT_FALSE(statements[0].parsed);
    EXPECT_EQ(Driver(Dialect::postgres).scrub(input, {}), input);
}

// MARK: Real dumps

struct ChinookCase {
    std::string file;
    Dialect dialect;
    std::string customerTable;
    std::string employeeTable;
    std::string phoneColumn;
};

TEST(InsertStatementGathererTests, GathersEveryInsertOfTheChinookDumps) {
    const std::vector<ChinookCase> cases{
        {"Chinook_MySql.sql", Dialect::mysql, "Customer", "Employee", "Phone"},
        {"Chinook_PostgreSql.sql", Dialect::postgres, "customer", "employee", "phone"},
    };
    // A failing ASSERT leaves the whole test, so when the first dump fails, the second is not
    // checked in that run.
    for (const ChinookCase& c : cases) {
        SCOPED_TRACE(c.file);
        // Binary mode keeps line ends as they are in the file; a text-mode read on Windows would
        // turn CRLF into LF before the gatherer sees it.
        std::ifstream file(std::string(VEILBROOK_TEST_FIXTURES) + "/chinook/" + c.file, std::ios::binary);
        ASSERT_TRUE(file) << "missing fixture";
        std::stringstream contents;
        contents << file.rdbuf();
        const std::string dump = contents.str();

        Driver driver(c.dialect);
        const auto statements = driver.statements(dump);
        ASSERT_EQ(statements.size(), 24u);
        std::map<std::string, std::int64_t> rows;
        for (const Statement& statement : statements) {
            // This has to be an ASSERT, because the loops below dereference parsed for each
            // statement.
            ASSERT_TRUE(statement.parsed) << statement.text.substr(0, 80);
            EXPECT_TRUE(statement.parsed->keepsLineLayout);
            EXPECT_EQ(statement.parsed->suffix, ";\n");
            // Adds up over statements, so a table whose rows are spread over several inserts still
            // gets its full count.
            rows[statement.parsed->table] += static_cast<std::int64_t>(statement.parsed->rowCount());
        }
        EXPECT_EQ(rows[c.customerTable], 59);
        EXPECT_EQ(rows[c.employeeTable], 8);

        // Points into statements, and the parse in turn views that statement's text, so the vector
        // has to stay unchanged until the end of this pass.
        const Statement* customers = nullptr;
        for (const Statement& statement : statements) {
            if (statement.parsed->table == c.customerTable) customers = &statement;
        }
        ASSERT_NE(customers, nullptr);
        const SQLInsertParser::ParsedInsert& parsed = *customers->parsed;
        ASSERT_TRUE(parsed.columns);
        ASSERT_EQ(parsed.columns->size(), 13u);
        // Checks the width of each row before the fixed positions below are read.
        for (std::size_t row = 0; row < parsed.rowCount(); ++row) ASSERT_EQ(parsed.row(row).size(), 13u);
        EXPECT_EQ(parsed.row(0)[1].unquotedString(), "Lu\u00EDs");
        EXPECT_EQ(parsed.row(0)[4].unquotedString(), "Av. Brigadeiro Faria Lima, 2170");
        EXPECT_EQ(parsed.row(0)[9].unquotedString(), "+55 (12) 3923-5555");

        // Scrub the phone column of every statement (other tables have no such position ruled).
        std::size_t phonePosition = 0;
        while ((*parsed.columns)[phonePosition] != c.phoneColumn) ++phonePosition;
        const ColumnRule phone = testing::makeRule({.name = "c", .strategy = ScrubStrategy::phone});
        // Just long enough to reach the phone column. With the phone at position 9, this gives ten
        // entries, nine of them null, and the remaining columns have no entry at all. Only the
        // customer statement is rebuilt here.
        std::vector<const ColumnRule*> rules(phonePosition + 1, nullptr);
        rules[phonePosition] = &phone;
        std::string rebuilt;
        const auto counts = SQLInsertParser::rebuildInsertLine(parsed, rules, testScrubber(), c.dialect, rebuilt);
        EXPECT_EQ(counts.tupleCount, 59);
        EXPECT_EQ(counts.changedCount, 58);  // customer 45 has no phone; its NULL stays
        EXPECT_NE(rebuilt.find("(45,N'Ladislav',N'Kov\u00E1cs',NULL,N'Erz"), std::string::npos);
        EXPECT_EQ(rebuilt.find("3923-5555"), std::string::npos);
        // The N prefix is expected to stay in front of the replaced value, as the E prefix does in
        // the PostgreSQL test above.
        const std::string fakePhone = "N'" + testScrubber().fakePhone("+55 (12) 3923-5555") + "'";
        EXPECT_NE(rebuilt.find(fakePhone), std::string::npos);
        // Fits 59 tuples on lines of their own below one header line: one break before the first
        // tuple, 58 between tuples and one in the suffix. A rebuild that joined the rows onto one
        // line would give fewer.
        EXPECT_EQ(std::count(rebuilt.begin(), rebuilt.end(), '\n'), 60);
    }
}

}  // namespace
}  // namespace veilbrook
