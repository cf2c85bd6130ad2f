#include "Engines/CSVStreamEngine.h"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Engines/BufferedFileWriter.h"
#include "Engines/InputFileSize.h"
#include "Engines/PIIDetector.h"
#include "Engines/ScrubCancellation.h"
#include "Engines/StreamingCSVRecordReader.h"
#include "Models/VeilbrookError.h"
#include "Platform/Clock.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook::CSVStreamEngine {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t detectionSampleBytes = 8192;
constexpr std::size_t inspectionSampleRows = 50;
constexpr std::size_t keptSampleRows = 20;
constexpr std::int64_t recordsBeforeEstimate = 100000;
constexpr std::int64_t recordsPerPollingPoint = 1024;
constexpr std::string_view emptyFileDetail = "CSV/TSV file appears to be empty.";
constexpr std::string_view fallbackTableName = "sheet";

std::string readDetectionSample(const std::filesystem::path& url) {
    FileDescriptor file = FileDescriptor::openForReading(url);
    std::string sample(detectionSampleBytes, '\0');
    std::size_t filled = 0;
    while (filled < sample.size()) {
        const std::size_t count = file.readSome(sample.data() + filled, sample.size() - filled);
        if (count == 0) {
            break;
        }
        filled += count;
    }
    sample.resize(filled);
    return sample;
}

// The first non-empty piece of the text split once at line feeds. A CR LF pair is one
// character that is not a line feed, so it never splits.
std::string_view firstLine(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == '\n') {
        ++start;
    }
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '\n' && text[i - 1] != '\r') {
            return text.substr(start, i - start);
        }
    }
    return text.substr(start);
}

std::int64_t countUnquoted(char character, std::string_view text) {
    std::int64_t count = 0;
    bool insideQuotes = false;
    for (const char c : text) {
        if (c == '"') {
            insideQuotes = !insideQuotes;
        } else if (c == character && !insideQuotes) {
            ++count;
        }
    }
    return count;
}

bool hasTSVExtension(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension == ".tsv";
}

// A record of one empty field written bare would be a blank line, which no reader takes for a
// record; it is written as an empty quoted field instead.
constexpr std::string_view quotedEmptyField = "\"\"";

bool isLoneEmptyField(std::span<const std::string_view> fields) { return fields.size() == 1 && fields[0].empty(); }

// Which bytes force a field into quotes, for one delimiter.
class FieldQuoting {
public:
    explicit FieldQuoting(char delimiter) : delimiter_(delimiter) {
        special_.fill(false);
        special_[static_cast<unsigned char>(delimiter)] = true;
        special_[static_cast<unsigned char>('"')] = true;
        special_[static_cast<unsigned char>('\n')] = true;
        special_[static_cast<unsigned char>('\r')] = true;
    }

    void appendField(std::string& line, std::string_view field) const {
        bool needsQuotes = false;
        for (const char c : field) {
            if (special_[static_cast<unsigned char>(c)]) {
                needsQuotes = true;
                break;
            }
        }
        if (!needsQuotes) {
            line.append(field);
            return;
        }
        line.push_back('"');
        std::size_t start = 0;
        for (std::size_t quote = field.find('"'); quote != std::string_view::npos; quote = field.find('"', start)) {
            line.append(field.substr(start, quote + 1 - start));
            line.push_back('"');
            start = quote + 1;
        }
        line.append(field.substr(start));
        line.push_back('"');
    }

    void appendRow(std::string& line, std::span<const std::string_view> fields) const {
        if (isLoneEmptyField(fields)) {
            line.append(quotedEmptyField);
            line.push_back('\n');
            return;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) {
                line.push_back(delimiter_);
            }
            appendField(line, fields[i]);
        }
        line.push_back('\n');
    }

    char delimiter() const noexcept { return delimiter_; }

private:
    char delimiter_;
    std::array<bool, 256> special_;
};

// The active rule of each header position, resolved once: a later active rule of the same
// column name replaces an earlier one, and header names are matched trimmed.
std::vector<const ColumnRule*> resolveRulesByPosition(const TableSchema& table,
                                                      std::span<const std::string_view> header) {
    std::unordered_map<std::string_view, const ColumnRule*> activeRules;
    for (const ColumnRule& rule : table.columns) {
        if (rule.isActiveScrub()) {
            activeRules[rule.columnName] = &rule;
        }
    }
    std::vector<const ColumnRule*> rules;
    rules.reserve(header.size());
    for (const std::string_view name : header) {
        const auto found = activeRules.find(unicode::trimWhitespaceAndNewlines(name));
        rules.push_back(found == activeRules.end() ? nullptr : found->second);
    }
    return rules;
}

// Blank lines are written back as they were passed over, so no row after them is lost.
void writeBlankLines(BufferedFileWriter& writer, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        writer.write("\n");
    }
}

}  // namespace

DelimiterAndBOM detectDelimiterAndBOM(const std::filesystem::path& url) {
    std::string sample = readDetectionSample(url);
    const bool hasBOM = sample.starts_with(byteOrderMark);
    if (hasBOM) {
        sample.erase(0, byteOrderMark.size());
    }
    const std::string text = utf8::sanitized(sample);
    if (hasTSVExtension(url)) {
        return {'\t', hasBOM};
    }
    const std::string_view line = firstLine(text);
    char delimiter = ',';
    std::int64_t highest = countUnquoted(',', line);
    for (const char candidate : {'\t', ';'}) {
        const std::int64_t count = countUnquoted(candidate, line);
        if (count > highest) {
            highest = count;
            delimiter = candidate;
        }
    }
    return {delimiter, hasBOM};
}

DumpInspectionResult inspect(const std::filesystem::path& url) {
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(url);
    const DelimiterAndBOM detected = detectDelimiterAndBOM(url);

    StreamingCSVRecordReader reader(url, detected.delimiter, detected.hasBOM);
    const auto header = reader.nextRecord();
    if (!header) {
        throw VeilbrookError::unreadableFile(emptyFileDetail);
    }
    std::vector<std::string> columnNames;
    columnNames.reserve(header->size());
    for (const std::string_view field : *header) {
        columnNames.emplace_back(unicode::trimWhitespaceAndNewlines(field));
    }

    std::vector<SampleRow> sampleRows;
    std::int64_t rowCount = 0;
    while (const auto record = reader.nextRecord()) {
        ++rowCount;
        if (sampleRows.size() < inspectionSampleRows) {
            SampleRow& row = sampleRows.emplace_back();
            row.reserve(record->size());
            for (const std::string_view field : *record) {
                row.push_back(field.empty() ? OptionalText() : OptionalText(std::string(field)));
            }
        }
        const std::int64_t consumed = reader.bytesRead();
        if (rowCount == recordsBeforeEstimate && consumed > 0 && consumed < inputSize) {
            rowCount = static_cast<std::int64_t>(static_cast<double>(inputSize) / static_cast<double>(consumed) *
                                                 static_cast<double>(recordsBeforeEstimate));
            break;
        }
    }

    TableSchema table;
    table.name = url.stem().string();
    if (table.name.empty()) {
        table.name = fallbackTableName;
    }
    table.columns.reserve(columnNames.size());
    for (std::size_t position = 0; position < columnNames.size(); ++position) {
        std::vector<std::string> samples;
        for (const SampleRow& row : sampleRows) {
            if (position < row.size() && row[position]) {
                samples.push_back(*row[position]);
            }
        }
        table.columns.push_back(PIIDetector::analyzeColumn(columnNames[position], samples));
    }
    if (sampleRows.size() > keptSampleRows) {
        sampleRows.resize(keptSampleRows);
    }
    table.sampleRows = std::move(sampleRows);
    table.estimatedRowCount = rowCount;
    table.sourceKind = TableSourceKind::csv;

    DumpInspectionResult result;
    result.fileURL = url;
    result.format = detected.delimiter == '\t' ? DumpFormat::tsv : DumpFormat::csv;
    result.fileSizeBytes = inputSize;
    result.tables.push_back(std::move(table));
    result.csvDelimiter = detected.delimiter;
    result.csvHasBOM = detected.hasBOM;
    result.scanDurationSeconds = clock::nowSeconds() - startTime;
    return result;
}

PostgresStreamEngine::ScrubMetrics scrub(const std::filesystem::path& inputURL,
                                         const std::filesystem::path& outputURL, const TableSchema& table,
                                         char delimiter, bool hasBOM, const DeterministicScrubber& scrubber,
                                         const ScrubProgressCallback& onProgress, std::stop_token stopToken) {
    const std::int64_t inputSize = inputFileSize(inputURL);
    ScrubProgressReporter reporter(onProgress, inputSize);

    StreamingCSVRecordReader reader(inputURL, delimiter, hasBOM);
    BufferedFileWriter writer(outputURL, BufferedFileWriter::defaultFlushThreshold);
    if (hasBOM) {
        writer.write(byteOrderMark);
    }

    const FieldQuoting quoting(delimiter);
    std::string line;
    const auto header = reader.nextRecord();
    writeBlankLines(writer, reader.blankLinesSkipped());
    if (!header) {
        writer.close();
        return {.rowsProcessed = 0, .cellsScrubbed = 0, .outputBytes = writer.bytesWritten()};
    }
    quoting.appendRow(line, *header);
    writer.write(line);
    const std::vector<const ColumnRule*> rules = resolveRulesByPosition(table, *header);

    std::int64_t rowsProcessed = 0;
    std::int64_t cellsScrubbed = 0;
    while (const auto record = reader.nextRecord()) {
        writeBlankLines(writer, reader.blankLinesSkipped());
        ++rowsProcessed;
        if (rowsProcessed % recordsPerPollingPoint == 0) {
            throwIfCancelled(stopToken, writer);
            reporter.reportIfDue(reader.bytesRead(), rowsProcessed, table.name);
        }
        line.clear();
        // Fields of a plain record were split at the delimiter and hold no quote or line break.
        const bool plain = reader.lastRecordIsPlain();
        for (std::size_t position = 0; position < record->size(); ++position) {
            if (position > 0) {
                line.push_back(delimiter);
            }
            const std::string_view field = (*record)[position];
            const ColumnRule* rule = position < rules.size() ? rules[position] : nullptr;
            if (rule == nullptr) {
                if (plain) {
                    line.append(field);
                } else {
                    quoting.appendField(line, field);
                }
                continue;
            }
            // An empty field is the format's NULL; a NULL result is written as an empty field.
            const std::optional<std::string> result =
                scrubber.scrub(field.empty() ? std::nullopt : std::optional<std::string_view>(field), *rule);
            const std::string_view written = result ? std::string_view(*result) : std::string_view();
            if (written != field) {
                ++cellsScrubbed;
            }
            quoting.appendField(line, written);
        }
        if (line.empty()) {
            // The record was one field that came out empty.
            line.append(quotedEmptyField);
        }
        line.push_back('\n');
        writer.write(line);
    }
    writeBlankLines(writer, reader.blankLinesSkipped());

    writer.close();
    reporter.reportComplete(rowsProcessed);
    return {.rowsProcessed = rowsProcessed, .cellsScrubbed = cellsScrubbed, .outputBytes = writer.bytesWritten()};
}

std::string formatCSVRow(std::span<const std::string_view> fields, char delimiter) {
    std::string line;
    FieldQuoting(delimiter).appendRow(line, fields);
    return line;
}

}  // namespace veilbrook::CSVStreamEngine
