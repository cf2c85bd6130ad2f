// The CSV/TSV record reader, the row formatting and the engine's scrub.
//
// Options byte: bits 0-1 the delimiter (",", TAB, ";", "|"); bits 2-3 the mode:
//   0  read the payload as a file: the blank lines, records and terminators handed out are the
//      whole file, byte for byte, and each record is its fields' bytes joined by the delimiter;
//      or the file ends inside a quoted field and the reader says so; the texts read, written
//      again through formatCSVRow and read back, are the same;
//   1  the payload is a table (rows cut at 0x1E, fields at 0x1F, made valid UTF-8): formatted
//      and read back it gives the same rows;
//   2  inspect the payload as a file (its own delimiter detected) and scrub it with a rule (bits
//      4-7) on every column: the output holds as many records as the input, each as wide as
//      before, the header byte for byte, and every ruled field the scrubber's result (NULL for an
//      unquoted empty field, written as one); the metrics count the fields whose bytes changed;
//   3  as 0 with a byte-order mark skipped.

#include <cstddef>
#include <cstdint>
#include <optional>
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

fuzz::PublishedFile& outputFile() {
    static fuzz::PublishedFile file;
    return file;
}

struct Field {
    std::string raw;
    bool quoted;
    std::string text;

    // The value a scrub reads: an unquoted empty field is NULL.
    std::optional<std::string> value() const {
        if (!quoted && raw.empty()) return std::nullopt;
        return text;
    }
};
using Record = std::vector<Field>;

struct Reading {
    std::vector<Record> records;
    std::string bytes;  // every byte handed out, in order
    bool endedInsideQuotes = false;
};

Reading readAll(const std::filesystem::path& file, char delimiter, bool skipBOM) {
    StreamingCSVRecordReader reader(file, delimiter, skipBOM);
    Reading reading;
    std::string scratch;
    try {
        while (const auto record = reader.nextRecord()) {
            check(!record->empty(), "a record has at least one field");
            reading.bytes += reader.blankLinesBefore();
            std::string joined;
            Record& fields = reading.records.emplace_back();
            for (const CSVField& field : *record) {
                if (!fields.empty()) joined += delimiter;
                joined += field.raw;
                fields.push_back({std::string(field.raw), field.quoted, std::string(field.text(scratch))});
            }
            check(joined == reader.recordText(), "a record is its fields joined by the delimiter");
            reading.bytes += reader.recordText();
            reading.bytes += reader.terminator();
        }
        reading.bytes += reader.blankLinesBefore();
    } catch (const VeilbrookError& error) {
        check(error.kind() == VeilbrookError::Kind::unreadableFile, "the reader fails only on an unclosed quote");
        reading.endedInsideQuotes = true;
    }
    return reading;
}

std::vector<Row> textsOf(const std::vector<Record>& records) {
    std::vector<Row> rows;
    for (const Record& record : records) {
        Row& row = rows.emplace_back();
        for (const Field& field : record) row.push_back(field.text);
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
    const Reading again = readAll(outputFile().path(), delimiter, false);
    check(!again.endedInsideQuotes && textsOf(again.records) == rows, property,
          "formatted: " + fuzz::printable(formatted) + "\nexpected:\n" + describe(rows) + "read:\n" +
              describe(textsOf(again.records)));
}

void readFormatRead(std::string_view payload, char delimiter, bool skipBOM) {
    inputFile().assign(payload);
    const Reading reading = readAll(inputFile().path(), delimiter, skipBOM);
    if (reading.endedInsideQuotes) return;
    std::string_view whole = payload;
    if (skipBOM && whole.starts_with("\xEF\xBB\xBF")) whole.remove_prefix(3);
    check(reading.bytes == whole, "the reader hands out every byte of the file as it stands",
          fuzz::printable(reading.bytes) + " vs " + fuzz::printable(whole));
    checkReadBack(textsOf(reading.records), delimiter, "records written again read back the same");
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
        check(error.kind() == VeilbrookError::Kind::unreadableFile,
              "inspection fails only on an empty file or an unclosed quote");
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
    ScrubMetrics metrics;
    try {
        metrics = CSVStreamEngine::scrub({.inputPath = inputFile().path(),
                                          .outputPath = outputFile().path(),
                                          .tables = {table},
                                          .scrubber = scrubber(),
                                          .stopToken = std::stop_token()},
                                         used, inspection.csvHasBOM);
    } catch (const VeilbrookError& error) {
        // Past the records inspection read, or a value too deep to rewrite.
        check(error.kind() == VeilbrookError::Kind::unreadableFile, "a scrub fails only on what it cannot read");
        return;
    }
    const std::string written = outputFile().contents();
    check(metrics.outputBytes == static_cast<std::int64_t>(written.size()), "outputBytes is the output's size");

    const Reading before = readAll(inputFile().path(), used, inspection.csvHasBOM);
    const Reading after = readAll(outputFile().path(), used, inspection.csvHasBOM);
    const std::string context =
        "input:\n" + describe(textsOf(before.records)) + "output:\n" + describe(textsOf(after.records));
    check(!after.endedInsideQuotes, "the output reads back", context);
    check(after.records.size() == before.records.size(), "the scrub writes every record", context);
    if (before.records.empty()) return;
    check(metrics.rowsProcessed == static_cast<std::int64_t>(before.records.size()) - 1,
          "every data record is counted", context);
    const std::size_t width = before.records.front().size();
    for (std::size_t p = 0; p < width; ++p) {
        check(after.records.front()[p].raw == before.records.front()[p].raw, "the header is written as it came",
              context);
    }

    // Every header position is ruled: each column's rule carries its own trimmed name.
    std::int64_t changed = 0;
    for (std::size_t r = 1; r < before.records.size(); ++r) {
        const Record& in = before.records[r];
        const Record& out = after.records[r];
        check(out.size() == in.size(), "a record keeps its width", context);
        for (std::size_t p = 0; p < in.size(); ++p) {
            if (out[p].raw != in[p].raw) ++changed;
            if (p >= width) {
                check(out[p].raw == in[p].raw, "a field beyond the header is copied", context);
                continue;
            }
            const std::optional<std::string> input = in[p].value();
            const auto result =
                scrubber().scrub(input ? std::optional<std::string_view>(*input) : std::nullopt, rule);
            check(out[p].text == result.value_or(""), "a ruled field holds the scrubber's result", context);
            // A lone field that came out NULL is written quoted, not as a blank line.
            if (in.size() > 1) {
                check(out[p].value().has_value() == result.has_value(), "NULL and empty text stay apart", context);
            }
        }
    }
    check(metrics.cellsScrubbed == changed, "cellsScrubbed counts the fields whose bytes changed", context);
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
