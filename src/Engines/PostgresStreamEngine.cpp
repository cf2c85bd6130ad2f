#include "Engines/PostgresStreamEngine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engines/BufferedFileWriter.h"
#include "Engines/InputFileSize.h"
#include "Engines/InsertStatementGatherer.h"
#include "Engines/PIIDetector.h"
#include "Engines/SQLInsertParser.h"
#include "Engines/ScrubCancellation.h"
#include "Engines/StreamingLineReader.h"
#include "Platform/Clock.h"
#include "Platform/Utf8.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

using Dialect = SQLInsertParser::Dialect;

constexpr std::size_t inspectionSampleRows = 50;
constexpr std::size_t keptSampleRows = 20;
constexpr int linesPerBatch = 1024;
constexpr std::string_view outsideCopyLabel = "Streaming DDL / SQL";

bool startsWithLetter(std::string_view line, char upper) noexcept {
    return !line.empty() && (line.front() == upper || line.front() == upper - 'A' + 'a');
}

bool isCopyCandidate(std::string_view line) noexcept { return startsWithLetter(line, 'C'); }
bool isInsertCandidate(std::string_view line) noexcept { return startsWithLetter(line, 'I'); }

// A header line that decodes as UTF-8 and parses; any other line opens no block.
std::optional<CopyHeader> copyHeaderOf(std::string_view line) {
    if (!utf8::isValid(line)) return std::nullopt;
    return parseCopyHeader(line);
}

// A completed statement that parsed and decodes as UTF-8; null when it is to be written as it is.
const SQLInsertParser::ParsedInsert* usableInsert(const InsertStatementGatherer& gatherer) {
    const SQLInsertParser::ParsedInsert* parsed = gatherer.parsedInsert();
    if (parsed == nullptr || !utf8::isValid(gatherer.statementText())) return nullptr;
    return parsed;
}

// "col_" and the 1-based position: the names of a statement without a column list.
std::string positionalColumnName(std::size_t index) { return "col_" + std::to_string(index + 1); }

// MARK: Inspection

struct TableBuilder {
    std::vector<std::string> columns;
    std::vector<SampleRow> sampleRows;
    std::int64_t rowCount = 0;
    bool hasCopy = false;
    bool hasInsert = false;
};

class InspectionTables {
public:
    // The table's builder; a table seen for the first time takes `columns`.
    template <typename MakeColumns>
    TableBuilder& builder(const std::string& name, MakeColumns&& makeColumns) {
        const auto found = builders_.find(name);
        if (found != builders_.end()) return found->second;
        order_.push_back(name);
        TableBuilder& added = builders_[name];
        added.columns = makeColumns();
        return added;
    }

    void addInsert(const SQLInsertParser::ParsedInsert& parsed) {
        TableBuilder& table = builder(parsed.table, [&] {
            if (parsed.columns) return *parsed.columns;
            std::vector<std::string> names;
            const std::size_t count = parsed.tuples.front().valueCount;
            names.reserve(count);
            for (std::size_t i = 0; i < count; ++i) names.push_back(positionalColumnName(i));
            return names;
        });
        table.hasInsert = true;
        table.rowCount += static_cast<std::int64_t>(parsed.rowCount());
        for (std::size_t tuple = 0; tuple < parsed.rowCount() && table.sampleRows.size() < inspectionSampleRows;
             ++tuple) {
            SampleRow& row = table.sampleRows.emplace_back();
            for (const SQLInsertParser::SQLValue& value : parsed.row(tuple)) row.push_back(value.unquotedString());
        }
    }

    std::vector<TableSchema> schemas() const {
        std::vector<TableSchema> schemas;
        schemas.reserve(order_.size());
        for (const std::string& name : order_) {
            const TableBuilder& built = builders_.at(name);
            TableSchema& table = schemas.emplace_back();
            table.name = name;
            table.columns.reserve(built.columns.size());
            for (std::size_t position = 0; position < built.columns.size(); ++position) {
                std::vector<std::string> samples;
                for (const SampleRow& row : built.sampleRows) {
                    if (position < row.size() && row[position]) samples.push_back(*row[position]);
                }
                table.columns.push_back(PIIDetector::analyzeColumn(built.columns[position], samples));
            }
            const std::size_t kept = std::min(built.sampleRows.size(), keptSampleRows);
            table.sampleRows.assign(built.sampleRows.begin(),
                                    built.sampleRows.begin() + static_cast<std::ptrdiff_t>(kept));
            table.estimatedRowCount = built.rowCount;
            table.sourceKind = built.hasCopy && built.hasInsert ? TableSourceKind::mixed
                               : built.hasCopy                  ? TableSourceKind::copy
                                                                : TableSourceKind::insert;
        }
        return schemas;
    }

private:
    std::unordered_map<std::string, TableBuilder> builders_;
    std::vector<std::string> order_;
};

// MARK: Scrub

using ColumnRules = std::unordered_map<std::string, const ColumnRule*>;
using RuleMap = std::unordered_map<std::string, ColumnRules>;

RuleMap buildRuleMap(const std::vector<TableSchema>& tables) {
    RuleMap map;
    for (const TableSchema& table : tables) {
        ColumnRules active;
        for (const ColumnRule& rule : table.columns) {
            if (rule.isActiveScrub()) active[rule.columnName] = &rule;
        }
        if (!active.empty()) map[table.name] = std::move(active);
    }
    return map;
}

const ColumnRule* ruleNamed(const ColumnRules& rules, const std::string& name) {
    const auto found = rules.find(name);
    return found == rules.end() ? nullptr : found->second;
}

class DumpScrubber {
public:
    DumpScrubber(const RuleMap& rules, const DeterministicScrubber& scrubber, BufferedFileWriter& writer)
        : rules_(rules), scrubber_(scrubber), writer_(writer), gatherer_(Dialect::postgres) {}

    void processLine(std::string_view line) {
        if (inCopy_) {
            processCopyLine(line);
            return;
        }
        if (gatherer_.isGathering() || isInsertCandidate(line)) {
            switch (gatherer_.feed(line)) {
            case InsertStatementGatherer::Status::passThrough: writer_.write(line); return;
            case InsertStatementGatherer::Status::needMoreLines: return;
            case InsertStatementGatherer::Status::complete: writeStatement(); return;
            }
        }
        if (isCopyCandidate(line)) enterCopyBlock(line);
        writer_.write(line);
    }

    // At the end of the input: a statement still being gathered is written as far as it goes.
    void finishInput() {
        if (gatherer_.finish()) writeStatement();
    }

    std::string_view label() const noexcept { return inCopy_ ? std::string_view(copyTable_) : outsideCopyLabel; }
    std::int64_t rows() const noexcept { return rows_; }
    std::int64_t changedCells() const noexcept { return changedCells_; }

private:
    void processCopyLine(std::string_view line) {
        if (isCopyTerminator(line)) {
            writer_.write(line);
            inCopy_ = false;
            copyActive_ = false;
            copyTable_.clear();
            copyRules_.clear();
            return;
        }
        ++rows_;
        if (!copyActive_) {
            writer_.write(line);
            return;
        }
        rewritten_.clear();
        changedCells_ += scrubCopyLine(line, copyRules_, scrubber_, rewritten_);
        writer_.write(rewritten_);
    }

    void enterCopyBlock(std::string_view line) {
        const std::optional<CopyHeader> header = copyHeaderOf(line);
        if (!header) return;
        inCopy_ = true;
        copyTable_ = header->table;
        copyRules_.clear();
        copyActive_ = false;
        const auto table = rules_.find(header->table);
        if (table == rules_.end()) return;
        for (const std::string& column : header->columns) {
            const ColumnRule* rule = ruleNamed(table->second, column);
            copyRules_.push_back(rule);
            copyActive_ = copyActive_ || rule != nullptr;
        }
    }

    void writeStatement() {
        const std::string_view text = gatherer_.statementText();
        const SQLInsertParser::ParsedInsert* parsed = usableInsert(gatherer_);
        const auto table = parsed == nullptr ? rules_.end() : rules_.find(parsed->table);
        if (table == rules_.end()) {
            writer_.write(text);
            return;
        }
        insertRules_.clear();
        if (parsed->columns) {
            for (const std::string& column : *parsed->columns) insertRules_.push_back(ruleNamed(table->second, column));
        } else {
            const std::size_t count = parsed->tuples.front().valueCount;
            for (std::size_t i = 0; i < count; ++i) {
                insertRules_.push_back(ruleNamed(table->second, positionalColumnName(i)));
            }
        }
        rewritten_.clear();
        const SQLInsertParser::RebuildCounts counts =
            SQLInsertParser::rebuildInsertLine(*parsed, insertRules_, scrubber_, Dialect::postgres, rewritten_);
        rows_ += counts.tupleCount;
        changedCells_ += counts.changedCount;
        writer_.write(rewritten_);
    }

    const RuleMap& rules_;
    const DeterministicScrubber& scrubber_;
    BufferedFileWriter& writer_;
    InsertStatementGatherer gatherer_;

    bool inCopy_ = false;
    bool copyActive_ = false;
    std::string copyTable_;
    std::vector<const ColumnRule*> copyRules_;
    std::vector<const ColumnRule*> insertRules_;
    std::string rewritten_;

    std::int64_t rows_ = 0;
    std::int64_t changedCells_ = 0;
};

}  // namespace

DumpInspectionResult inspect(const std::filesystem::path& url) {
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(url);
    StreamingLineReader reader(url, StreamingLineReader::defaultChunkSize);

    InspectionTables tables;
    InsertStatementGatherer gatherer(Dialect::postgres);
    TableBuilder* copyTable = nullptr;  // the table of the COPY block being read
    while (const std::optional<std::string_view> line = reader.nextLine()) {
        if (copyTable != nullptr) {
            if (isCopyTerminator(*line)) {
                copyTable = nullptr;
                continue;
            }
            ++copyTable->rowCount;
            // Rows past the samples are counted without being parsed.
            if (copyTable->sampleRows.size() < inspectionSampleRows) {
                copyTable->sampleRows.push_back(parseCopyRow(*line, copyTable->columns.size()));
            }
            continue;
        }
        if (gatherer.isGathering() || isInsertCandidate(*line)) {
            if (gatherer.feed(*line) == InsertStatementGatherer::Status::complete) {
                if (const auto* parsed = usableInsert(gatherer)) tables.addInsert(*parsed);
            }
            continue;
        }
        if (!isCopyCandidate(*line)) continue;
        if (std::optional<CopyHeader> header = copyHeaderOf(*line)) {
            TableBuilder& table = tables.builder(header->table, [&] { return std::move(header->columns); });
            table.hasCopy = true;
            copyTable = &table;
        }
    }
    if (gatherer.finish()) {
        if (const auto* parsed = usableInsert(gatherer)) tables.addInsert(*parsed);
    }

    DumpInspectionResult result;
    result.fileURL = url;
    result.format = DumpFormat::postgresSQL;
    result.fileSizeBytes = inputSize;
    result.tables = tables.schemas();
    result.scanDurationSeconds = clock::nowSeconds() - startTime;
    return result;
}

ScrubMetrics scrub(const std::filesystem::path& inputURL, const std::filesystem::path& outputURL,
                   const std::vector<TableSchema>& tables, const DeterministicScrubber& scrubber,
                   const ScrubProgressCallback& onProgress, std::stop_token stopToken) {
    const std::int64_t inputSize = inputFileSize(inputURL);
    const RuleMap rules = buildRuleMap(tables);

    StreamingLineReader reader(inputURL, StreamingLineReader::defaultChunkSize);
    BufferedFileWriter writer(outputURL, BufferedFileWriter::defaultFlushThreshold);
    ScrubProgressReporter reporter(onProgress, inputSize);
    DumpScrubber dump(rules, scrubber, writer);

    bool inputEnded = false;
    while (!inputEnded) {
        for (int i = 0; i < linesPerBatch; ++i) {
            const std::optional<std::string_view> line = reader.nextLine();
            if (!line) {
                inputEnded = true;
                dump.finishInput();
                break;
            }
            dump.processLine(*line);
        }
        throwIfCancelled(stopToken, writer);
        reporter.reportIfDue(reader.bytesRead(), dump.rows(), dump.label());
    }

    writer.close();
    reporter.reportComplete(dump.rows());
    return {.rowsProcessed = dump.rows(), .cellsScrubbed = dump.changedCells(), .outputBytes = writer.bytesWritten()};
}

}  // namespace veilbrook::PostgresStreamEngine
