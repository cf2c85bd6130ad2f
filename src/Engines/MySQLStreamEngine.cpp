#include "Engines/MySQLStreamEngine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>

#include "Engines/BufferedFileWriter.h"
#include "Engines/CreateTableReader.h"
#include "Engines/InputFileSize.h"
#include "Engines/InsertStatementGatherer.h"
#include "Engines/PIIDetector.h"
#include "Engines/SQLInsertParser.h"
#include "Engines/SQLTextScan.h"
#include "Engines/ScrubCancellation.h"
#include "Engines/StreamingLineReader.h"
#include "Platform/Clock.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook::MySQLStreamEngine {

namespace {

using Dialect = SQLInsertParser::Dialect;
using sqlscan::startsWithNoCase;

constexpr std::size_t inspectionSampleRows = 50;
constexpr std::size_t keptSampleRows = 20;
constexpr std::int64_t linesPerPollingPoint = 256;

constexpr std::string_view createTableKeyword = "CREATE TABLE";
constexpr std::string_view generatedColumnPrefix = "col_";

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using NameMap = std::unordered_map<std::string, Value, TransparentHash, std::equal_to<>>;

// Whether the text is valid UTF-8. Dumps are mostly ASCII: ASCII is skipped eight bytes at a
// time, and since every byte of a multi-byte sequence is non-ASCII, each run of non-ASCII bytes
// is a whole number of sequences when the text is valid and can be checked on its own.
bool decodesAsUTF8(std::string_view text) noexcept {
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (true) {
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & highBits) != 0) break;
            i += 8;
        }
        while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        if (i == n) return true;
        std::size_t runEnd = i + 1;
        while (runEnd < n && static_cast<unsigned char>(text[runEnd]) >= 0x80) ++runEnd;
        if (!utf8::isValid(text.substr(i, runEnd - i))) return false;
        i = runEnd;
    }
}

// "col_1", "col_2", … for a statement without a column list whose table has no CREATE TABLE columns.
void appendGeneratedColumnNames(std::vector<std::string>& names, std::size_t count) {
    for (std::size_t position = 1; position <= count; ++position) {
        names.push_back(std::string(generatedColumnPrefix) + std::to_string(position));
    }
}

// MARK: Inspection

struct TableBuilder {
    std::vector<std::string> columns;
    std::vector<SampleRow> sampleRows;
    std::int64_t rowCount = 0;
};

class InspectionState {
public:
    void handleLine(std::string_view line) {
        if (gatherer_.isGathering()) {
            handleGathererStatus(gatherer_.feed(line));
            return;
        }
        if (bodyTable_) {
            handleBodyLine(line);
            return;
        }
        const InsertStatementGatherer::Status status = gatherer_.feed(line);
        if (status != InsertStatementGatherer::Status::passThrough) {
            handleGathererStatus(status);
            return;
        }
        if (!decodesAsUTF8(line)) return;
        const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(line);
        if (!startsWithNoCase(trimmed, createTableKeyword)) return;
        auto name = parseCreateTableName(trimmed);
        if (!name) return;
        createTableColumns_[*name].clear();
        // A statement that ends on its own line (a one-line definition, CREATE TABLE … LIKE …)
        // has no body; entering one would take the following lines, INSERTs included, for
        // column definitions until some line starting with ")".
        if (!trimmed.ends_with(';')) bodyTable_ = std::move(*name);
    }

    void finish() {
        if (gatherer_.finish()) handleStatement();
    }

    std::vector<TableSchema> tables() {
        std::vector<TableSchema> schemas;
        schemas.reserve(order_.size());
        for (const std::string& name : order_) {
            TableBuilder& builder = builders_.find(name)->second;
            TableSchema& table = schemas.emplace_back();
            table.name = name;
            table.columns.reserve(builder.columns.size());
            for (std::size_t position = 0; position < builder.columns.size(); ++position) {
                std::vector<std::string> samples;
                for (const SampleRow& row : builder.sampleRows) {
                    if (position < row.size() && row[position]) samples.push_back(*row[position]);
                }
                table.columns.push_back(PIIDetector::analyzeColumn(builder.columns[position], samples));
            }
            if (builder.sampleRows.size() > keptSampleRows) builder.sampleRows.resize(keptSampleRows);
            table.sampleRows = std::move(builder.sampleRows);
            table.estimatedRowCount = builder.rowCount;
            table.sourceKind = TableSourceKind::insert;
        }
        return schemas;
    }

private:
    void handleBodyLine(std::string_view line) {
        if (!decodesAsUTF8(line)) return;
        const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(line);
        if (trimmed.starts_with(')')) {
            bodyTable_.reset();
            return;
        }
        if (auto column = parseCreateTableColumn(trimmed)) {
            createTableColumns_[*bodyTable_].push_back(std::move(*column));
        }
    }

    void handleGathererStatus(InsertStatementGatherer::Status status) {
        if (status == InsertStatementGatherer::Status::complete) handleStatement();
    }

    void handleStatement() {
        const SQLInsertParser::ParsedInsert* parsed = gatherer_.parsedInsert();
        if (parsed == nullptr || !decodesAsUTF8(gatherer_.statementText())) return;

        auto found = builders_.find(parsed->table);
        if (found == builders_.end()) {
            found = builders_.emplace(parsed->table, TableBuilder{}).first;
            order_.push_back(parsed->table);
            found->second.columns = columnNamesForNewTable(*parsed);
        }
        TableBuilder& builder = found->second;
        builder.rowCount += static_cast<std::int64_t>(parsed->rowCount());
        for (std::size_t index = 0; index < parsed->rowCount() && builder.sampleRows.size() < inspectionSampleRows;
             ++index) {
            SampleRow& row = builder.sampleRows.emplace_back();
            const auto values = parsed->row(index);
            row.reserve(values.size());
            for (const SQLInsertParser::SQLValue& value : values) {
                row.push_back(value.unquotedString());
            }
        }
    }

    std::vector<std::string> columnNamesForNewTable(const SQLInsertParser::ParsedInsert& parsed) const {
        if (parsed.columns) return *parsed.columns;
        const auto created = createTableColumns_.find(parsed.table);
        if (created != createTableColumns_.end() && !created->second.empty()) return created->second;
        std::vector<std::string> names;
        appendGeneratedColumnNames(names, parsed.row(0).size());
        return names;
    }

    InsertStatementGatherer gatherer_{Dialect::mysql};
    NameMap<std::vector<std::string>> createTableColumns_;
    std::optional<std::string> bodyTable_;
    NameMap<TableBuilder> builders_;
    std::vector<std::string> order_;
};

// MARK: Scrub

// A table with active rules: its columns as the scrub was given them, and its active rules.
struct TableRules {
    std::vector<std::string> columnNames;
    NameMap<const ColumnRule*> activeByColumn;
};

class StatementRewriter {
public:
    // A later table of the same name replaces an earlier one's columns; its active rules replace
    // the earlier ones only when it has any. A later active rule of the same column name wins.
    StatementRewriter(const std::vector<TableSchema>& tables, const DeterministicScrubber& scrubber)
        : scrubber_(scrubber) {
        NameMap<std::vector<std::string>> columnNames;
        for (const TableSchema& table : tables) {
            std::vector<std::string>& names = columnNames[table.name];
            names.clear();
            NameMap<const ColumnRule*> active;
            for (const ColumnRule& rule : table.columns) {
                names.push_back(rule.columnName);
                if (rule.isActiveScrub()) active[rule.columnName] = &rule;
            }
            if (!active.empty()) rules_[table.name].activeByColumn = std::move(active);
        }
        for (auto& [name, rules] : rules_) {
            rules.columnNames = std::move(columnNames.find(name)->second);
        }
    }

    // Writes the completed statement, rewritten when its table has active rules.
    void handle(const InsertStatementGatherer& gatherer, BufferedFileWriter& writer) {
        const std::string_view text = gatherer.statementText();
        const SQLInsertParser::ParsedInsert* parsed = gatherer.parsedInsert();
        if (parsed == nullptr || !decodesAsUTF8(text)) {
            writer.write(text);
            return;
        }
        const auto tableRules = rules_.find(parsed->table);
        if (tableRules == rules_.end()) {
            rowsProcessed_ += static_cast<std::int64_t>(parsed->rowCount());
            writer.write(text);
            return;
        }
        resolveRules(*parsed, tableRules->second);
        rebuilt_.clear();
        const SQLInsertParser::RebuildCounts counts = SQLInsertParser::rebuildInsertLine(
            *parsed, std::span<const ColumnRule* const>(positionRules_), scrubber_, Dialect::mysql, rebuilt_);
        rowsProcessed_ += counts.tupleCount;
        cellsScrubbed_ += counts.changedCount;
        writer.write(rebuilt_);
    }

    std::int64_t rowsProcessed() const noexcept { return rowsProcessed_; }
    std::int64_t cellsScrubbed() const noexcept { return cellsScrubbed_; }

private:
    // The active rule of each value position, by the statement's column list, else by the
    // table's columns.
    void resolveRules(const SQLInsertParser::ParsedInsert& parsed, const TableRules& table) {
        const std::vector<std::string>& names = parsed.columns ? *parsed.columns : table.columnNames;
        positionRules_.clear();
        for (const std::string& name : names) {
            const auto rule = table.activeByColumn.find(name);
            positionRules_.push_back(rule == table.activeByColumn.end() ? nullptr : rule->second);
        }
    }

    const DeterministicScrubber& scrubber_;
    NameMap<TableRules> rules_;
    std::vector<const ColumnRule*> positionRules_;
    std::string rebuilt_;
    std::int64_t rowsProcessed_ = 0;
    std::int64_t cellsScrubbed_ = 0;
};

}  // namespace

std::optional<std::string> parseCreateTableName(std::string_view trimmedLine) {
    return CreateTableReader::readTableName(trimmedLine);
}

std::optional<std::string> parseCreateTableColumn(std::string_view trimmedLine) {
    auto column = CreateTableReader::readColumnElement(trimmedLine);
    if (!column) return std::nullopt;
    return std::move(column->name);
}

DumpInspectionResult inspect(const std::filesystem::path& url) {
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(url);

    StreamingLineReader reader(url, StreamingLineReader::defaultChunkSize);
    InspectionState state;
    while (const auto line = reader.nextLine()) {
        state.handleLine(*line);
    }
    state.finish();

    DumpInspectionResult result;
    result.fileURL = url;
    result.format = DumpFormat::mysqlSQL;
    result.fileSizeBytes = inputSize;
    result.tables = state.tables();
    result.scanDurationSeconds = clock::nowSeconds() - startTime;
    return result;
}

PostgresStreamEngine::ScrubMetrics scrub(const std::filesystem::path& inputURL,
                                         const std::filesystem::path& outputURL,
                                         const std::vector<TableSchema>& tables,
                                         const DeterministicScrubber& scrubber,
                                         const ScrubProgressCallback& onProgress, std::stop_token stopToken) {
    const std::int64_t inputSize = inputFileSize(inputURL);
    StatementRewriter rewriter(tables, scrubber);

    StreamingLineReader reader(inputURL, StreamingLineReader::defaultChunkSize);
    BufferedFileWriter writer(outputURL, BufferedFileWriter::defaultFlushThreshold);
    ScrubProgressReporter reporter(onProgress, inputSize);
    InsertStatementGatherer gatherer(Dialect::mysql);

    std::int64_t lineCount = 0;
    while (const auto line = reader.nextLine()) {
        ++lineCount;
        if (lineCount % linesPerPollingPoint == 0) {
            throwIfCancelled(stopToken, writer, outputURL);
            reporter.reportIfDue(reader.bytesRead(), rewriter.rowsProcessed(), progressLabel);
        }
        switch (gatherer.feed(*line)) {
        case InsertStatementGatherer::Status::passThrough: writer.write(*line); break;
        case InsertStatementGatherer::Status::needMoreLines: break;
        case InsertStatementGatherer::Status::complete: rewriter.handle(gatherer, writer); break;
        }
    }
    if (gatherer.finish()) rewriter.handle(gatherer, writer);

    writer.close();
    reporter.reportComplete(rewriter.rowsProcessed());
    return {.rowsProcessed = rewriter.rowsProcessed(),
            .cellsScrubbed = rewriter.cellsScrubbed(),
            .outputBytes = writer.bytesWritten()};
}

}  // namespace veilbrook::MySQLStreamEngine
