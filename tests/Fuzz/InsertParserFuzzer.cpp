// The INSERT parser and its rebuild, for both dialects, on single lines and on statements the
// gatherer assembles from several lines.
//
// Options byte: bit 0 the dialect (postgres, mysql); bit 1 feeds the payload line by line
// through the gatherer instead of parsing it as one line; bits 2-5 the rule of the ruled
// rebuild (see ruleFromBits); bit 6 rules only every other position; bit 7 (with mysql) runs the
// MySQL engine's inspection and scrub over the payload as a dump instead.
//
// Properties:
//   - the gatherer loses nothing: passed-through lines and completed statements, in order,
//     are the input again;
//   - a parse is well formed: the prefix starts and the suffix ends the text, tuples cut the
//     values without gap or overlap;
//   - rebuilt without rules, a statement parses again into the same tuples and values (the same
//     raw text of every value when its tuple list was closed);
//   - rebuilt with rules, it parses again into the same number of tuples and values, and every
//     ruled value reads back as the scrubber's result (NULL as NULL);
//   - fail closed: with every inspected column ruled, the scrub either fails or writes a dump in
//     which every row of a ruled table reads back rewritten, and as many rows as the inspection
//     counted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engines/DatabaseQualifiedName.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/InsertStatementGatherer.h"
#include "Engines/MySQLStatementReader.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/SQLInsertParser.h"
#include "FuzzSupport.h"
#include "Models/VeilbrookError.h"
#include "Platform/Utf8.h"

namespace {

using namespace veilbrook;
using fuzz::check;
using Dialect = SQLInsertParser::Dialect;
using ParsedInsert = SQLInsertParser::ParsedInsert;

const DeterministicScrubber& scrubber() {
    static const DeterministicScrubber instance("fuzz-salt");
    return instance;
}

bool reparse(std::string_view text, Dialect dialect, bool multiLine, ParsedInsert& into) {
    return multiLine ? SQLInsertParser::parseInsertStatement(text, dialect, into)
                     : SQLInsertParser::parseInsertLine(text, dialect, into);
}

void checkWellFormed(const ParsedInsert& parsed, std::string_view text) {
    check(!parsed.tuples.empty(), "a parse holds at least one tuple");
    check(text.starts_with(parsed.prefix), "the prefix starts the text");
    check(text.ends_with(parsed.suffix), "the suffix ends the text");
    check(!parsed.table.empty(), "a parse names its table");
    std::size_t next = 0;
    for (const auto& tuple : parsed.tuples) {
        check(tuple.firstValue == next, "tuples follow each other without gap");
        next += tuple.valueCount;
    }
    check(next == parsed.values.size(), "tuples cover every value");
}

void checkSameShape(const ParsedInsert& original, const ParsedInsert& again, std::string_view rebuilt) {
    const std::string context = "rebuilt: " + fuzz::printable(rebuilt);
    check(again.tuples.size() == original.tuples.size(), "a rebuilt statement keeps its tuples", context);
    for (std::size_t t = 0; t < original.tuples.size(); ++t) {
        check(again.tuples[t].valueCount == original.tuples[t].valueCount, "a rebuilt tuple keeps its values",
              context + " tuple " + std::to_string(t));
    }
}

void checkRebuilds(const ParsedInsert& parsed, std::string_view text, Dialect dialect, std::uint8_t options) {
    checkWellFormed(parsed, text);
    const bool multiLine = parsed.keepsLineLayout;

    // Without rules.
    std::string plain;
    const auto plainCounts = SQLInsertParser::rebuildInsertLine(parsed, {}, scrubber(), dialect, plain);
    check(plainCounts.tupleCount == static_cast<std::int64_t>(parsed.tuples.size()), "the rebuild counts tuples");
    check(plainCounts.changedCount == 0, "a rebuild without rules changes nothing");
    ParsedInsert again;
    check(reparse(plain, dialect, multiLine, again), "a rebuilt statement parses again",
          "input: " + fuzz::printable(text) + "\nrebuilt: " + fuzz::printable(plain));
    checkSameShape(parsed, again, plain);
    if (!parsed.isTupleListOpen) {
        for (std::size_t i = 0; i < parsed.values.size(); ++i) {
            check(again.values[i].rawSQL == parsed.values[i].rawSQL, "a value without rule keeps its text",
                  "rebuilt: " + fuzz::printable(plain) + "\nvalue " + std::to_string(i) + ": " +
                      fuzz::printable(parsed.values[i].rawSQL) + " -> " + fuzz::printable(again.values[i].rawSQL));
        }
    }

    // With rules.
    std::size_t width = 0;
    for (const auto& tuple : parsed.tuples) width = std::max(width, tuple.valueCount);
    const ColumnRule rule = fuzz::ruleFromBits(static_cast<std::uint8_t>(options >> 2));
    const bool alternate = (options & 0x40) != 0;
    std::vector<const ColumnRule*> rules(width, nullptr);
    for (std::size_t p = 0; p < width; ++p) {
        if (!alternate || p % 2 == 0) rules[p] = &rule;
    }
    std::string ruled;
    SQLInsertParser::rebuildInsertLine(parsed, rules, scrubber(), dialect, ruled);
    check(reparse(ruled, dialect, multiLine, again), "a rebuilt statement with rules parses again",
          "input: " + fuzz::printable(text) + "\nrebuilt: " + fuzz::printable(ruled));
    checkSameShape(parsed, again, ruled);
    if (parsed.isTupleListOpen) return;
    std::string scratch;
    for (std::size_t t = 0; t < parsed.tuples.size(); ++t) {
        const auto before = parsed.row(t);
        const auto after = again.row(t);
        for (std::size_t p = 0; p < before.size(); ++p) {
            if (rules[p] == nullptr) continue;
            const auto input = before[p].unquotedString(scratch);
            const std::optional<std::string> expected =
                scrubber().scrub(input ? std::optional<std::string_view>(*input) : std::nullopt, rule);
            const std::optional<std::string> written = after[p].unquotedString();
            check(written == expected, "a ruled value reads back as the scrubber's result",
                  "rebuilt: " + fuzz::printable(ruled) + "\nvalue " + std::to_string(p) + " of tuple " +
                      std::to_string(t) + ": expected " + (expected ? fuzz::printable(*expected) : "NULL") +
                      ", read " + (written ? fuzz::printable(*written) : "NULL"));
        }
    }
}

constexpr std::string_view redacted = "[REDACTED]";

// The columns of every inspected table, all ruled to a constant.
std::vector<TableSchema> everyColumnRedacted(std::vector<TableSchema> tables) {
    for (TableSchema& table : tables) {
        for (ColumnRule& rule : table.columns) {
            rule.isEnabled = true;
            rule.strategy = ScrubStrategy::constantRedact;
            rule.preserveNull = true;
        }
    }
    return tables;
}

void checkScrubFailsClosed(std::string_view dump) {
    static fuzz::MemoryFile input;
    static fuzz::PublishedFile output;
    input.assign(dump);
    const DumpInspectionResult inspection = MySQLStreamEngine::inspect(input.path());
    const std::vector<TableSchema> tables = everyColumnRedacted(inspection.tables);
    std::int64_t inspectedRows = 0;
    for (const TableSchema& table : tables) {
        if (!table.columns.empty()) inspectedRows += table.estimatedRowCount;
    }
    try {
        MySQLStreamEngine::scrub(
            {.inputPath = input.path(), .outputPath = output.path(), .tables = tables, .scrubber = scrubber()});
    } catch (const VeilbrookError& error) {
        check(error.kind() == VeilbrookError::Kind::unreadableData ||
                  error.kind() == VeilbrookError::Kind::dumpEndsInsideData,
              "a scrub fails only on data it cannot read", error.what());
        return;
    }

    // Read the output as the engine reads a dump: every row of a ruled table is rewritten.
    const std::string scrubbed = output.contents();
    MySQLStatementReader reader;
    std::int64_t rewrittenRows = 0;
    // Names as the engine shows them: bytes that are no UTF-8 replaced.
    const auto columnsOf = [&](std::string_view table) -> const TableSchema* {
        std::string name = utf8::sanitized(table);
        if (!reader.currentDatabase().empty() && name.find('.') == std::string::npos) {
            const std::string qualified = databaseQualifiedName(utf8::sanitized(reader.currentDatabase()), name);
            for (const TableSchema& t : tables) {
                if (t.name == qualified) name = qualified;
            }
        }
        for (const TableSchema& t : tables) {
            if (t.name == name && !t.columns.empty()) return &t;
        }
        return nullptr;
    };
    const auto checkStatement = [&] {
        const InsertStatementGatherer& gatherer = reader.gatherer();
        const ParsedInsert* parsed = gatherer.parsedInsert();
        if (parsed == nullptr) {
            const auto table = gatherer.targetTable();
            check(!table || columnsOf(*table) == nullptr, "no unreadable data of a ruled table is written",
                  fuzz::printable(gatherer.statementText()));
            return;
        }
        const TableSchema* table = columnsOf(parsed->table);
        if (table == nullptr) return;
        rewrittenRows += static_cast<std::int64_t>(parsed->rowCount());
        std::vector<std::string> names;
        if (parsed->columns) {
            for (const std::string& column : *parsed->columns) names.push_back(utf8::sanitized(column));
        } else {
            for (const ColumnRule& rule : table->columns) names.push_back(rule.columnName);
        }
        std::string scratch;
        for (std::size_t row = 0; row < parsed->rowCount(); ++row) {
            const auto values = parsed->row(row);
            for (std::size_t p = 0; p < values.size() && p < names.size(); ++p) {
                const bool ruled = std::any_of(table->columns.begin(), table->columns.end(),
                                               [&](const ColumnRule& rule) { return rule.columnName == names[p]; });
                const auto text = values[p].unquotedString(scratch);
                // The scrubber leaves an empty text empty.
                check(!ruled || !text || text->empty() || *text == redacted,
                      "every ruled value of a ruled table is rewritten",
                      "statement: " + fuzz::printable(gatherer.statementText()));
            }
        }
    };
    for (const std::string_view line : fuzz::lines(scrubbed)) {
        if (reader.feed(line) == MySQLStatementReader::Event::dataStatement) checkStatement();
    }
    if (reader.finish()) checkStatement();
    check(rewrittenRows == inspectedRows, "the scrubbed dump holds every row the inspection counted",
          std::to_string(rewrittenRows) + " of " + std::to_string(inspectedRows));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const Dialect dialect = (input.options & 1) != 0 ? Dialect::mysql : Dialect::postgres;

    if ((input.options & 0x81) == 0x81) {
        checkScrubFailsClosed(input.payload);
        return 0;
    }

    if ((input.options & 2) == 0) {
        if (const auto parsed = SQLInsertParser::parseInsertLine(input.payload, dialect)) {
            checkRebuilds(*parsed, input.payload, dialect, input.options);
        }
        return 0;
    }

    InsertStatementGatherer gatherer(dialect);
    std::string reassembled;
    std::string gathered;  // the lines of the statement being gathered
    const auto handleComplete = [&] {
        const std::string statement(gatherer.statementText());
        check(statement == gathered, "a completed statement is exactly the lines it gathered",
              "gathered: " + fuzz::printable(gathered) + "\nstatement: " + fuzz::printable(statement));
        reassembled += statement;
        if (const ParsedInsert* parsed = gatherer.parsedInsert()) {
            checkRebuilds(*parsed, statement, dialect, input.options);
        }
        gathered.clear();
    };
    for (const std::string_view line : fuzz::lines(input.payload)) {
        const bool wasGathering = gatherer.isGathering();
        switch (gatherer.feed(line)) {
        case InsertStatementGatherer::Status::passThrough:
            check(!wasGathering, "a line fed while gathering is never passed through");
            reassembled += line;
            break;
        case InsertStatementGatherer::Status::needMoreLines:
            gathered += line;
            break;
        case InsertStatementGatherer::Status::complete:
            gathered += line;
            handleComplete();
            break;
        }
    }
    if (gatherer.finish()) {
        handleComplete();
    }
    check(gathered.empty(), "nothing is left gathered after finish");
    check(reassembled == input.payload, "the gatherer loses nothing");
    return 0;
}
