// The INSERT parser and its rebuild, for both dialects, on single lines and on statements the
// gatherer assembles from several lines.
//
// Options byte: bit 0 the dialect (postgres, mysql); bit 1 feeds the payload line by line
// through the gatherer instead of parsing it as one line; bits 2-5 the rule of the ruled
// rebuild (see ruleFromBits); bit 6 rules only every other position.
//
// Properties:
//   - the gatherer loses nothing: passed-through lines and completed statements, in order,
//     are the input again;
//   - a parse is well formed: the prefix starts and the suffix ends the text, tuples cut the
//     values without gap or overlap;
//   - rebuilt without rules, a statement parses again into the same tuples and values (the same
//     raw text of every value when its tuple list was closed);
//   - rebuilt with rules, it parses again into the same number of tuples and values, and every
//     ruled value reads back as the scrubber's result (NULL as NULL).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/InsertStatementGatherer.h"
#include "Engines/SQLInsertParser.h"
#include "FuzzSupport.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const Dialect dialect = (input.options & 1) != 0 ? Dialect::mysql : Dialect::postgres;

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
