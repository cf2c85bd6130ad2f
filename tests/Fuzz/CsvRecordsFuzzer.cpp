// The CSV/TSV record reader, the row formatting and the engine's scrub.
//
// Options byte: bits 0-1 the delimiter (",", TAB, ";", "|"); bits 2-3 the mode:
//   0  read the payload as a file, write every record again through formatCSVRow, read that:
//      the same records come back, and the reader consumed the whole file;
//   1  the payload is a table (rows cut at 0x1E, fields at 0x1F, made valid UTF-8): formatted
//      and read back it gives the same rows;
//   2  inspect the payload as a file (its own delimiter detected) and scrub it with a rule (bits 4-7) on every column: the
//      output holds as many records as the input, each as wide as before, the unruled fields
//      unchanged and the ruled ones equal to the scrubber's results; the metrics count them;
//   3  as 0 with a byte-order mark skipped.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "Engines/CSVStreamEngine.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/StreamingCSVRecordReader.h"
#include "FuzzSupport.h"
#include "Models/VeilbrookError.h"
#include "Platform/Utf8.h"

namespace {

using namespace veilbrook;
using fuzz::check;
using Row = std::vector<std::string>;

const DeterministicScrubber& scrubber() {
    static const DeterministicScrubber instance("fuzz-salt");
    return instance;
}

fuzz::MemoryFile& inputFile() {
    static fuzz::MemoryFile file;
    return file;
}

fuzz::MemoryFile& outputFile() {
    static fuzz::MemoryFile file;
    return file;
}

std::vector<Row> readAll(const fuzz::MemoryFile& file, char delimiter, bool skipBOM) {
    StreamingCSVRecordReader reader(file.path(), delimiter, skipBOM);
    std::vector<Row> rows;
    while (const auto record = reader.nextRecord()) {
        check(!record->empty(), "a record has at least one field");
        rows.emplace_back(record->begin(), record->end());
    }
    return rows;
}

std::string formatAll(const std::vector<Row>& rows, char delimiter) {
    std::string text;
    for (const Row& row : rows) {
        const std::vector<std::string_view> fields(row.begin(), row.end());
        text += CSVStreamEngine::formatCSVRow(fields, delimiter);
    }
    return text;
}

std::string describe(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
        text += "[";
        for (const std::string& field : row) text += "<" + fuzz::printable(field) + ">";
        text += "]\n";
    }
    return text;
}

void checkReadBack(const std::vector<Row>& rows, char delimiter, std::string_view property) {
    const std::string formatted = formatAll(rows, delimiter);
    outputFile().assign(formatted);
    const std::vector<Row> again = readAll(outputFile(), delimiter, false);
    check(again == rows, property,
          "formatted: " + fuzz::printable(formatted) + "\nexpected:\n" + describe(rows) + "read:\n" + describe(again));
}

void readFormatRead(std::string_view payload, char delimiter, bool skipBOM) {
    inputFile().assign(payload);
    const std::vector<Row> rows = readAll(inputFile(), delimiter, skipBOM);
    for (const Row& row : rows) {
        for (const std::string& field : row) check(utf8::isValid(field), "a field read is valid UTF-8");
    }
    checkReadBack(rows, delimiter, "records written again read back the same");
}

void formatRead(std::string_view payload, char delimiter) {
    std::vector<Row> rows;
    for (const std::string_view line : fuzz::split(payload, '\x1E')) {
        Row& row = rows.emplace_back();
        for (const std::string_view field : fuzz::split(line, '\x1F')) row.push_back(utf8::sanitized(field));
    }
    checkReadBack(rows, delimiter, "a formatted row reads back as the same fields");
}

void scrubFile(std::string_view payload, std::uint8_t ruleBits) {
    inputFile().assign(payload);
    DumpInspectionResult inspection;
    try {
        inspection = CSVStreamEngine::inspect(inputFile().path());
    } catch (const VeilbrookError& error) {
        check(error.kind() == VeilbrookError::Kind::unreadableFile, "inspection fails only on an empty file");
        return;
    }
    check(inspection.tables.size() == 1, "a delimited file is one table");
    TableSchema table = inspection.tables.front();
    const ColumnRule rule = fuzz::ruleFromBits(ruleBits);
    for (ColumnRule& column : table.columns) {
        const std::string name = column.columnName;
        column = rule;
        column.columnName = name;
    }
    const char used = *inspection.csvDelimiter;
    const auto metrics = CSVStreamEngine::scrub(inputFile().path(), outputFile().path(), table, used,
                                                inspection.csvHasBOM, scrubber(), {}, std::stop_token());
    const std::string written = outputFile().contents();
    check(metrics.outputBytes == static_cast<std::int64_t>(written.size()), "outputBytes is the output's size");

    const std::vector<Row> before = readAll(inputFile(), used, inspection.csvHasBOM);
    const std::vector<Row> after = readAll(outputFile(), used, inspection.csvHasBOM);
    const std::string context = "input:\n" + describe(before) + "output:\n" + describe(after);
    check(after.size() == before.size(), "the scrub writes every record", context);
    if (before.empty()) return;
    check(metrics.rowsProcessed == static_cast<std::int64_t>(before.size()) - 1, "every data record is counted",
          context);
    check(after.front() == before.front(), "the header is written as read", context);

    // Every header position is ruled: each column's rule carries its own trimmed name.
    std::int64_t changed = 0;
    for (std::size_t r = 1; r < before.size(); ++r) {
        check(after[r].size() == before[r].size(), "a record keeps its width", context);
        for (std::size_t p = 0; p < before[r].size(); ++p) {
            const std::string& field = before[r][p];
            if (p >= before.front().size()) {
                check(after[r][p] == field, "a field beyond the header is copied", context);
                continue;
            }
            const auto result = scrubber().scrub(field.empty() ? std::nullopt : std::optional<std::string_view>(field),
                                                 rule);
            const std::string expected = result ? *result : std::string();
            check(after[r][p] == expected, "a ruled field holds the scrubber's result", context);
            if (expected != field) ++changed;
        }
    }
    check(metrics.cellsScrubbed == changed, "cellsScrubbed counts the changed fields", context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr char delimiters[] = {',', '\t', ';', '|'};
    const fuzz::Input input(data, size);
    const char delimiter = delimiters[input.options & 3];
    switch ((input.options >> 2) & 3) {
    case 0: readFormatRead(input.payload, delimiter, false); break;
    case 1: formatRead(input.payload, delimiter); break;
    case 2: scrubFile(input.payload, static_cast<std::uint8_t>(input.options >> 4)); break;
    case 3: readFormatRead(input.payload, delimiter, true); break;
    }
    return 0;
}
