#include "Engines/CSVStreamEngine.h"

#include <algorithm>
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
        appendQuoted(line, field);
    }

    void appendQuoted(std::string& line, std::string_view field) const {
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

// A field's text decoded as UTF-8, invalid bytes read as U+FFFD: what inspection shows and
// matches header names with. The scrub never decodes an unruled field.
std::string decodedText(const CSVField& field, std::string& scratch) {
    return utf8::sanitized(field.text(scratch));
}

// The active rule of each header position, resolved once: a later active rule of the same
// column name replaces an earlier one, and header names are matched trimmed.
std::vector<const ColumnRule*> resolveRulesByPosition(const TableSchema& table, std::span<const CSVField> header) {
    std::unordered_map<std::string_view, const ColumnRule*> activeRules;
    for (const ColumnRule& rule : table.columns) {
        if (rule.isActiveScrub()) {
            activeRules[rule.columnName] = &rule;
        }
    }
    std::vector<const ColumnRule*> rules;
    rules.reserve(header.size());
    std::string scratch;
    for (const CSVField& field : header) {
        const std::string name = decodedText(field, scratch);
        const auto found = activeRules.find(unicode::trimWhitespaceAndNewlines(name));
        rules.push_back(found == activeRules.end() ? nullptr : found->second);
    }
    return rules;
}

// Whether a text written without quotes would read back as more or other than one field: a
// delimiter or line break in it, or a quote at its start. A quote further in is an ordinary
// character, as in the field it replaces (a JSON document in a PostgreSQL text-format export).
bool needsQuotesUnquoted(std::string_view text, char delimiter) noexcept {
    return text.starts_with('"') || text.find_first_of(std::string{delimiter, '\n', '\r'}) != std::string_view::npos;
}

// A ruled field's new text, in the quoting style of the field it replaces: a quoted field stays
// quoted, an unquoted one takes quotes only where it needs them to read back as one field. A
// present empty text is quoted so that it stays apart from an absent one (NULL in a PostgreSQL
// CSV); an absent result is written as nothing at all.
void appendRuledField(std::string& line, const std::optional<std::string>& result, bool wasQuoted,
                      const FieldQuoting& quoting) {
    if (!result) {
        return;
    }
    if (result->empty()) {
        line.append(quotedEmptyField);
    } else if (wasQuoted || needsQuotesUnquoted(*result, quoting.delimiter())) {
        quoting.appendQuoted(line, *result);
    } else {
        line.append(*result);
    }
}

std::string tableRowContext(const TableSchema& table, const StreamingCSVRecordReader& reader) {
    return "table " + table.name + ", line " + std::to_string(reader.recordLine());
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
    std::string scratch;
    for (const CSVField& field : *header) {
        columnNames.emplace_back(unicode::trimWhitespaceAndNewlines(decodedText(field, scratch)));
    }

    std::vector<SampleRow> sampleRows;
    std::int64_t rowCount = 0;
    while (const auto record = reader.nextRecord()) {
        ++rowCount;
        if (sampleRows.size() < inspectionSampleRows) {
            SampleRow& row = sampleRows.emplace_back();
            row.reserve(record->size());
            for (const CSVField& field : *record) {
                std::string text = decodedText(field, scratch);
                row.push_back(text.empty() ? OptionalText() : OptionalText(std::move(text)));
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

    // Everything but the ruled fields goes out byte for byte as it came: the header, blank lines,
    // line ends, quotes, and bytes that are not UTF-8.
    const auto header = reader.nextRecord();
    writer.write(reader.blankLinesBefore());
    if (!header) {
        writer.close();
        return {.rowsProcessed = 0, .cellsScrubbed = 0, .outputBytes = writer.bytesWritten()};
    }
    writer.write(reader.recordText());
    writer.write(reader.terminator());
    const std::vector<const ColumnRule*> rules = resolveRulesByPosition(table, *header);
    const bool anyRule = std::any_of(rules.begin(), rules.end(), [](const ColumnRule* rule) { return rule != nullptr; });

    const FieldQuoting quoting(delimiter);
    std::string line;
    std::string scratch;
    std::int64_t rowsProcessed = 0;
    std::int64_t cellsScrubbed = 0;
    while (const auto record = reader.nextRecord()) {
        writer.write(reader.blankLinesBefore());
        ++rowsProcessed;
        if (rowsProcessed % recordsPerPollingPoint == 0) {
            throwIfCancelled(stopToken, writer);
            reporter.reportIfDue(reader.bytesRead(), rowsProcessed, table.name);
        }
        if (!anyRule) {
            writer.write(reader.recordText());
            writer.write(reader.terminator());
            continue;
        }
        line.clear();
        for (std::size_t position = 0; position < record->size(); ++position) {
            if (position > 0) {
                line.push_back(delimiter);
            }
            const CSVField& field = (*record)[position];
            const ColumnRule* rule = position < rules.size() ? rules[position] : nullptr;
            if (rule == nullptr) {
                line.append(field.raw);
                continue;
            }
            // An unquoted empty field is the format's NULL; a quoted one is an empty text.
            const std::string_view text = field.text(scratch);
            const std::optional<std::string_view> value =
                field.quoted || !text.empty() ? std::optional<std::string_view>(text) : std::nullopt;
            std::optional<std::string> result;
            try {
                result = scrubber.scrub(value, *rule);
            } catch (const UnscrubbableValueError& error) {
                throw VeilbrookError::unreadableFile(std::string(error.what()) + " (" +
                                                     tableRowContext(table, reader) + ", column " +
                                                     rule->columnName + ")");
            }
            const std::size_t fieldStart = line.size();
            if (!result && record->size() == 1) {
                // A bare empty line would read back as a blank line, not as a record.
                line.append(quotedEmptyField);
            } else {
                appendRuledField(line, result, field.quoted, quoting);
            }
            if (std::string_view(line).substr(fieldStart) != field.raw) {
                ++cellsScrubbed;
            }
        }
        line.append(reader.terminator());
        writer.write(line);
    }
    writer.write(reader.blankLinesBefore());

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
