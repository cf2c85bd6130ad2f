// The COPY text format: field escaping, data-line splitting and the scrub of one data line.
//
// Options byte: bits 0-3 the rule (see ruleFromBits), bits 4-7 which of the first four field
// positions carry it (none: every position unruled).
//
// Properties:
//   - escaping then unescaping any bytes gives them back, and an escaped value holds no TAB, LF
//     or CR;
//   - parseCopyRow gives one field per TAB-separated piece (a TAB after a backslash is data);
//   - scrubCopyLine keeps the terminator, the number of fields and every unruled field byte for
//     byte; a ruled field is \N exactly when the scrubber's result is NULL, keeps its bytes when
//     the result is its value, and otherwise unescapes to that result; without rules the line
//     comes out unchanged;
//   - a parsed COPY header has a table without double quotes and at least one column;
//   - read as a whole dump, every row that the inspection gives a table is rewritten or the
//     scrub fails: with a rule on every column of every listed table, a scrub that completes
//     writes a dump whose inspection lists the same tables with the same rows, every value of
//     them replaced.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/PostgresCopyFormat.h"
#include "Engines/PostgresStreamEngine.h"
#include "Models/VeilbrookError.h"
#include "FuzzSupport.h"
#include "Platform/Utf8.h"

namespace {

using namespace veilbrook;
using fuzz::check;

const DeterministicScrubber& scrubber() {
    static const DeterministicScrubber instance("fuzz-salt");
    return instance;
}

// The TAB-separated fields of a data line's content, a TAB after an odd run of backslashes
// being data.
std::vector<std::string_view> copyFields(std::string_view content) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = PostgresStreamEngine::findDelimiter(content, start, '\t');
        fields.push_back(content.substr(start, end - start));
        if (end == content.size()) return fields;
        start = end + 1;
    }
}

std::string_view stripTerminator(std::string_view line, std::string_view& terminator) {
    terminator = {};
    if (line.ends_with("\r\n")) {
        terminator = line.substr(line.size() - 2);
    } else if (line.ends_with('\n')) {
        terminator = line.substr(line.size() - 1);
    }
    return line.substr(0, line.size() - terminator.size());
}

void checkEscaping(std::string_view bytes) {
    const std::string escaped = PostgresStreamEngine::escapeCopyField(bytes);
    check(escaped.find_first_of("\t\n\r") == std::string::npos, "an escaped value holds no TAB, LF or CR",
          fuzz::printable(escaped));
    check(PostgresStreamEngine::unescapeCopyField(escaped) == bytes, "unescaping an escaped value gives it back",
          fuzz::printable(bytes) + " -> " + fuzz::printable(escaped));
}

void checkScrubLine(std::string_view line, std::uint8_t options) {
    const ColumnRule rule = fuzz::ruleFromBits(options & 0x0F);
    std::vector<const ColumnRule*> rules(4, nullptr);
    for (std::size_t p = 0; p < 4; ++p) {
        if ((options >> (4 + p)) & 1) rules[p] = &rule;
    }
    std::string out;
    const std::int64_t changed = PostgresStreamEngine::scrubCopyLine(line, rules, scrubber(), out);
    if (std::none_of(rules.begin(), rules.end(), [](const ColumnRule* r) { return r != nullptr; })) {
        check(out == line && changed == 0, "a line without rules is copied unchanged");
        return;
    }

    std::string_view inTerminator;
    std::string_view outTerminator;
    const auto inFields = copyFields(stripTerminator(line, inTerminator));
    const auto outFields = copyFields(stripTerminator(out, outTerminator));
    const std::string context = "line: " + fuzz::printable(line) + "\nout: " + fuzz::printable(out);
    check(inTerminator == outTerminator, "the terminator is kept", context);
    check(inFields.size() == outFields.size(), "the number of fields is kept", context);

    std::int64_t expectedChanges = 0;
    for (std::size_t p = 0; p < inFields.size(); ++p) {
        const ColumnRule* ruleHere = p < rules.size() ? rules[p] : nullptr;
        if (ruleHere == nullptr) {
            check(inFields[p] == outFields[p], "an unruled field is copied byte for byte", context);
            continue;
        }
        std::optional<std::string> original;
        if (inFields[p] != "\\N") {
            original = PostgresStreamEngine::unescapeCopyField(utf8::sanitized(inFields[p]));
        }
        const std::optional<std::string> expected =
            scrubber().scrub(original ? std::optional<std::string_view>(*original) : std::nullopt, *ruleHere);
        if (!expected) {
            check(outFields[p] == "\\N", "a NULL result is written as \\N", context);
        } else if (expected == original) {
            check(outFields[p] == inFields[p], "a value the rule leaves as it was keeps its bytes", context);
        } else {
            check(outFields[p] != "\\N" && PostgresStreamEngine::unescapeCopyField(outFields[p]) == *expected,
                  "a ruled field unescapes to the scrubber's result", context);
        }
        if (expected != original) ++expectedChanges;
    }
    check(changed == expectedChanges, "changed cells are counted once each", context);
}

void checkDumpScrub(std::string_view dump) {
    static fuzz::MemoryFile input;
    static fuzz::PublishedFile output;
    input.assign(dump);
    DumpInspectionResult inspection;
    try {
        inspection = PostgresStreamEngine::inspect(input.path());
    } catch (const VeilbrookError&) {
        return;  // a dump that cannot be read is never scrubbed
    }
    ColumnRule redact;
    redact.strategy = ScrubStrategy::constantRedact;
    redact.preserveNull = false;
    redact.isEnabled = true;
    std::vector<TableSchema> tables = inspection.tables;
    for (TableSchema& table : tables) {
        for (ColumnRule& column : table.columns) {
            redact.columnName = column.columnName;
            column = redact;
        }
    }
    try {
        PostgresStreamEngine::scrub(
            {.inputPath = input.path(), .outputPath = output.path(), .tables = tables, .scrubber = scrubber()});
    } catch (const VeilbrookError&) {
        return;  // failing closed is allowed
    }
    const std::string context = "dump: " + fuzz::printable(dump) + "\nout: " + fuzz::printable(output.contents());
    const DumpInspectionResult after = PostgresStreamEngine::inspect(output.path());
    check(after.tables.size() == inspection.tables.size(), "the scrubbed dump lists the same tables", context);
    const std::optional<std::string> redacted = scrubber().scrub(std::nullopt, redact);
    for (std::size_t t = 0; t < after.tables.size(); ++t) {
        const TableSchema& table = after.tables[t];
        check(table.name == inspection.tables[t].name &&
                  table.estimatedRowCount == inspection.tables[t].estimatedRowCount,
              "every table keeps its rows", context + "\ntable: " + table.name);
        for (const SampleRow& row : table.sampleRows) {
            for (const OptionalText& value : row) {
                // Absent: NULL, or no value of a row that named other columns.
                check(!value || value == redacted, "every value of a ruled table is replaced",
                      context + "\ntable: " + table.name);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const std::string_view bytes = input.payload;

    checkEscaping(bytes);

    std::string_view terminator;
    std::string_view content = stripTerminator(bytes, terminator);
    if (content.ends_with('\r')) content.remove_suffix(1);
    const auto fields = PostgresStreamEngine::parseCopyRow(bytes, 4);
    check(fields.size() == copyFields(content).size(), "parseCopyRow gives one field per TAB-separated piece");

    PostgresStreamEngine::isCopyTerminator(bytes);
    if (const auto header = PostgresStreamEngine::parseCopyHeader(bytes)) {
        check(!header->table.empty() && header->table.find('"') == std::string::npos,
              "a COPY header's table is named without double quotes");
        check(!header->columns.empty(), "a COPY header has a column");
    }

    checkScrubLine(bytes, input.options);
    if (input.options & 1) checkDumpScrub(bytes);
    return 0;
}
