#include "Engines/CSVStreamEngine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Engines/BufferedFileWriter.h"
#include "Engines/InputFileSize.h"
#include "Engines/LineBatchReader.h"
#include "Engines/ParallelBatchPipeline.h"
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

std::string readDetectionSample(const std::filesystem::path& path) {
    FileDescriptor file = FileDescriptor::openForReading(path);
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

bool hasTSVExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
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

// Rewrites the ruled fields of one record after another, with the rules resolved from the
// header. Each thread that rewrites records owns one, with its own scrubber and buffers.
class RecordRewriter {
public:
    // `rules` is read as records are rewritten, not copied.
    RecordRewriter(const TableSchema& table, const std::vector<const ColumnRule*>& rules, char delimiter,
                   DeterministicScrubber scrubber)
        : table_(table), rules_(rules), quoting_(delimiter), scrubber_(std::move(scrubber)) {}

    // Appends the reader's last record, its terminator included, to `out`; returns the cells
    // whose bytes changed. Throws VeilbrookError::unreadableFile, naming the line, for a value
    // the scrubber cannot rewrite.
    std::int64_t append(std::string& out, std::span<const CSVField> record, const StreamingCSVRecordReader& reader) {
        std::int64_t changed = 0;
        for (std::size_t position = 0; position < record.size(); ++position) {
            if (position > 0) {
                out.push_back(quoting_.delimiter());
            }
            const CSVField& field = record[position];
            const ColumnRule* rule = position < rules_.size() ? rules_[position] : nullptr;
            if (rule == nullptr) {
                out.append(field.raw);
                continue;
            }
            // An unquoted empty field is the format's NULL; a quoted one is an empty text.
            const std::string_view text = field.text(scratch_);
            const std::optional<std::string_view> value =
                field.quoted || !text.empty() ? std::optional<std::string_view>(text) : std::nullopt;
            std::optional<std::string> result;
            try {
                result = scrubber_.scrub(value, *rule);
            } catch (const UnscrubbableValueError& error) {
                throw VeilbrookError::unreadableFile(std::string(error.what()) + " (table " + table_.name +
                                                     ", line " + std::to_string(reader.recordLine()) + ", column " +
                                                     rule->columnName + ")");
            }
            const std::size_t fieldStart = out.size();
            if (!result && record.size() == 1) {
                // A bare empty line would read back as a blank line, not as a record.
                out.append(quotedEmptyField);
            } else {
                appendRuledField(out, result, field.quoted, quoting_);
            }
            if (std::string_view(out).substr(fieldStart) != field.raw) {
                ++changed;
            }
        }
        out.append(reader.terminator());
        return changed;
    }

private:
    const TableSchema& table_;
    const std::vector<const ColumnRule*>& rules_;
    FieldQuoting quoting_;
    DeterministicScrubber scrubber_;
    std::string scratch_;
};

// A run of whole records (and the blank lines among them) cut from the input for a worker.
struct CSVBatch {
    // Filled by the reader.
    std::string input;
    std::int64_t inputStart = 0;   // its position in the file
    std::int64_t linesBefore = 0;  // the file's lines before it
    bool holdsHeader = false;      // the first batch: the byte-order mark and the header
    std::int64_t rowsBefore = 0;   // the records before it, the header not counted
    // Filled by the worker.
    std::string output;  // unused when no rule is active: the input goes out as it came
    std::int64_t rows = 0;
    // Where each record that is a polling point ends, counted from the batch's start.
    std::vector<std::int64_t> pollingPointEnds;
    std::int64_t cellsScrubbed = 0;
};

// The header and the rules it resolves, which the reader finds in the first batch. Written by
// the reader before that batch is handed on, so every worker and the writer see it complete.
struct HeaderRules {
    bool found = false;
    std::vector<const ColumnRule*> rules;
    bool anyRule = false;
};

// What one worker owns: its reader over the batches and its rewriter.
struct BatchWorker {
    BatchWorker(const TableSchema& table, const HeaderRules& headerRules, char delimiter, bool skipBOM,
                const DeterministicScrubber& scrubber)
        : header(headerRules),
          reader(delimiter),
          rewriter(table, headerRules.rules, delimiter, scrubber),
          hasBOM(skipBOM) {}

    const HeaderRules& header;
    StreamingCSVRecordReader reader;
    RecordRewriter rewriter;
    bool hasBOM;

    // The header passes through; every record after it is counted and, under an active rule,
    // rewritten. Without one the writer sends the input itself.
    void rewrite(CSVBatch& batch) {
        const bool rewrites = header.anyRule;
        reader.startText(batch.input, batch.linesBefore, batch.holdsHeader && hasBOM);
        std::string& out = batch.output;
        resetBatchBuffer(out, rewrites ? batch.input.size() + batch.input.size() / 4 : 0);
        batch.rows = 0;
        batch.pollingPointEnds.clear();
        batch.cellsScrubbed = 0;
        if (batch.holdsHeader && reader.nextRecord() && rewrites) {
            out.append(reader.blankLinesBefore());
            out.append(reader.recordText());
            out.append(reader.terminator());
        }
        while (const auto record = reader.nextRecord()) {
            if ((batch.rowsBefore + ++batch.rows) % recordsPerPollingPoint == 0) {
                batch.pollingPointEnds.push_back(reader.bytesRead());
            }
            if (!rewrites) continue;
            out.append(reader.blankLinesBefore());
            batch.cellsScrubbed += rewriter.append(out, *record, reader);
        }
        if (rewrites) out.append(reader.blankLinesBefore());
    }
};

bool anyActiveRule(const std::vector<const ColumnRule*>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const ColumnRule* rule) { return rule != nullptr; });
}

ScrubMetrics scrubOnOneThread(const std::filesystem::path& inputPath,
                                                    const std::filesystem::path& outputPath, const TableSchema& table,
                                                    char delimiter, bool hasBOM,
                                                    const DeterministicScrubber& scrubber,
                                                    const ScrubProgressCallback& onProgress,
                                                    const std::stop_token& stopToken) {
    const std::int64_t inputSize = inputFileSize(inputPath);
    ScrubProgressReporter reporter(onProgress, inputSize);

    StreamingCSVRecordReader reader(inputPath, delimiter, hasBOM);
    BufferedFileWriter writer(outputPath, BufferedFileWriter::defaultFlushThreshold);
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
    const bool anyRule = anyActiveRule(rules);
    RecordRewriter rewriter(table, rules, delimiter, scrubber);

    std::string line;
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
        cellsScrubbed += rewriter.append(line, *record, reader);
        writer.write(line);
    }
    writer.write(reader.blankLinesBefore());

    writer.close();
    reporter.reportComplete(rowsProcessed);
    return {.rowsProcessed = rowsProcessed, .cellsScrubbed = cellsScrubbed, .outputBytes = writer.bytesWritten()};
}

// The same scrub with records rewritten on `threads` workers: the output, the figures, the
// progress reports (at every 1,024th record, from where that record ends) and the errors are
// those of the one-thread run; the stop is polled once per batch written.
ScrubMetrics scrubOnThreads(const std::filesystem::path& inputPath,
                                                  const std::filesystem::path& outputPath, const TableSchema& table,
                                                  char delimiter, bool hasBOM, const DeterministicScrubber& scrubber,
                                                  const ScrubProgressCallback& onProgress,
                                                  const std::stop_token& stopToken, std::size_t threads) {
    const std::int64_t inputSize = inputFileSize(inputPath);
    ScrubProgressReporter reporter(onProgress, inputSize);

    LineBatchReader cutter(inputPath);
    BufferedFileWriter writer(outputPath, BufferedFileWriter::defaultFlushThreshold);
    if (hasBOM) {
        writer.write(byteOrderMark);
    }

    // A batch ends only where a record does, and never before the header's end.
    CSVRecordBoundaryTracker boundaries(delimiter, hasBOM);
    const auto mayEndAfter = [&](std::string_view line) {
        return boundaries.endsRecord(line) && boundaries.recordsEnded() > 0;
    };
    HeaderRules header;
    const auto readHeader = [&](std::string_view firstBatch) {
        StreamingCSVRecordReader reader(delimiter);
        reader.startText(firstBatch, 0, hasBOM);
        if (const auto fields = reader.nextRecord()) {
            header.found = true;
            header.rules = resolveRulesByPosition(table, *fields);
            header.anyRule = anyActiveRule(header.rules);
        }
    };
    std::int64_t rowsProcessed = 0;
    std::int64_t cellsScrubbed = 0;
    const ParallelBatchPipeline::Stages<CSVBatch> stages{
        .read =
            [&](CSVBatch& batch) {
                batch.inputStart = cutter.bytesRead();
                batch.linesBefore = cutter.linesRead();
                batch.holdsHeader = batch.inputStart == 0;
                batch.rowsBefore = std::max<std::int64_t>(boundaries.recordsEnded() - 1, 0);
                if (!cutter.fill(batch.input, mayEndAfter)) return false;
                if (batch.holdsHeader) readHeader(batch.input);
                return true;
            },
        .makeTransform =
            [&] {
                auto worker = std::make_shared<BatchWorker>(table, header, delimiter, hasBOM, scrubber);
                return [worker](CSVBatch& batch) { worker->rewrite(batch); };
            },
        // The polling points and reports of the one-thread run: at every 1,024th record, from
        // where that record ends.
        .write =
            [&](CSVBatch& batch) {
                std::string_view bytes = batch.output;
                if (!header.anyRule) {
                    bytes = batch.input;
                    if (batch.holdsHeader && hasBOM && bytes.starts_with(byteOrderMark)) {
                        bytes.remove_prefix(byteOrderMark.size());
                    }
                }
                writer.write(bytes);
                std::int64_t row = batch.rowsBefore - batch.rowsBefore % recordsPerPollingPoint;
                for (const std::int64_t end : batch.pollingPointEnds) {
                    throwIfCancelled(stopToken, writer);
                    reporter.reportIfDue(batch.inputStart + end, row += recordsPerPollingPoint, table.name);
                }
                rowsProcessed += batch.rows;
                cellsScrubbed += batch.cellsScrubbed;
            },
        .weigh = [](const CSVBatch& batch) { return 2 * batch.input.size(); },
    };
    // The stop is seen only at the polling points in `write`, as on one thread; a throw there
    // ends every thread within one batch.
    ParallelBatchPipeline::run(stages, {.threads = threads}, {});

    writer.close();
    if (header.found) {
        reporter.reportComplete(rowsProcessed);
    }
    return {.rowsProcessed = rowsProcessed, .cellsScrubbed = cellsScrubbed, .outputBytes = writer.bytesWritten()};
}

}  // namespace

DelimiterAndBOM detectDelimiterAndBOM(const std::filesystem::path& path) {
    std::string sample = readDetectionSample(path);
    const bool hasBOM = sample.starts_with(byteOrderMark);
    if (hasBOM) {
        sample.erase(0, byteOrderMark.size());
    }
    const std::string text = utf8::sanitized(sample);
    if (hasTSVExtension(path)) {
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

DumpInspectionResult inspect(const std::filesystem::path& path) {
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(path);
    const DelimiterAndBOM detected = detectDelimiterAndBOM(path);

    StreamingCSVRecordReader reader(path, detected.delimiter, detected.hasBOM);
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
    table.name = path.stem().string();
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
    result.filePath = path;
    result.format = detected.delimiter == '\t' ? DumpFormat::tsv : DumpFormat::csv;
    result.fileSizeBytes = inputSize;
    result.tables.push_back(std::move(table));
    result.csvDelimiter = detected.delimiter;
    result.csvHasBOM = detected.hasBOM;
    result.scanDurationSeconds = clock::nowSeconds() - startTime;
    return result;
}

ScrubMetrics scrub(const ScrubJob& job, char delimiter, bool hasBOM) {
    if (job.tables.empty()) throw std::invalid_argument("A CSV/TSV scrub needs its table.");
    const TableSchema& table = job.tables.front();
    if (job.threads <= 1) {
        return scrubOnOneThread(job.inputPath, job.outputPath, table, delimiter, hasBOM, job.scrubber, job.onProgress,
                                job.stopToken);
    }
    return scrubOnThreads(job.inputPath, job.outputPath, table, delimiter, hasBOM, job.scrubber, job.onProgress,
                          job.stopToken, job.threads);
}

std::string formatCSVRow(std::span<const std::string_view> fields, char delimiter) {
    std::string line;
    FieldQuoting(delimiter).appendRow(line, fields);
    return line;
}

}  // namespace veilbrook::CSVStreamEngine
