#include "Engines/MySQLStreamEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "Engines/BufferedFileWriter.h"
#include "Engines/CreateTableReader.h"
#include "Engines/DatabaseQualifiedName.h"
#include "Engines/InputFileSize.h"
#include "Engines/InsertStatementGatherer.h"
#include "Engines/MySQLStatementReader.h"
#include "Engines/PIIDetector.h"
#include "Engines/SQLInsertParser.h"
#include "Engines/ScrubCancellation.h"
#include "Engines/StreamingLineReader.h"
#include "Models/VeilbrookError.h"
#include "Platform/Clock.h"
#include "Platform/Utf8.h"

namespace veilbrook::MySQLStreamEngine {

namespace {

using Dialect = SQLInsertParser::Dialect;
using Event = MySQLStatementReader::Event;
using Problem = InsertStatementGatherer::Problem;

constexpr std::size_t inspectionSampleRows = 50;
constexpr std::size_t keptSampleRows = 20;
constexpr std::int64_t linesPerPollingPoint = 256;

constexpr std::string_view generatedColumnPrefix = "col_";
constexpr std::string_view unknownTable = "(unknown)";
constexpr std::string_view misplacedDataReason =
    "the statement starts where its end cannot be told (after another statement on its line, between "
    "DELIMITER lines, or inside a versioned comment)";

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using NameMap = std::unordered_map<std::string, Value, TransparentHash, std::equal_to<>>;

// Names and sample values are shown and written as JSON: bytes that are no UTF-8 are replaced.
std::string displayable(std::string_view text) {
    return utf8::isValid(text) ? std::string(text) : utf8::sanitized(text);
}

// "col_1", "col_2", … for a statement without a column list whose table has no CREATE TABLE columns.
void appendGeneratedColumnNames(std::vector<std::string>& names, std::size_t count) {
    for (std::size_t position = 1; position <= count; ++position) {
        names.push_back(std::string(generatedColumnPrefix) + std::to_string(position));
    }
}

std::vector<std::string> definitionColumnNames(const CreateTableDefinition* definition) {
    std::vector<std::string> names;
    if (definition == nullptr) return names;
    names.reserve(definition->columns.size());
    for (const CreateTableColumn& column : definition->columns) names.push_back(displayable(column.name));
    return names;
}

// MARK: Inspection

struct TableBuilder {
    std::string database;
    std::string table;
    std::vector<std::string> columns;
    std::vector<SampleRow> sampleRows;
    std::int64_t rowCount = 0;
};

class InspectionState {
public:
    // Once a table has all its sample rows, its further statements are only counted.
    InspectionState() {
        reader_.setCopiedTableTest([this](std::string_view database, std::string_view table) {
            const auto found = index_.find(key(database, displayable(table)));
            return found != index_.end() && builders_[found->second].sampleRows.size() >= inspectionSampleRows;
        });
    }
    InspectionState(const InspectionState&) = delete;
    InspectionState& operator=(const InspectionState&) = delete;

    void handleLine(std::string_view line) {
        switch (reader_.feed(line)) {
        case Event::passThrough:
        case Event::pending: break;
        case Event::dataStatement: handleStatement(); break;
        case Event::misplacedData:
            if (const auto& table = reader_.misplacedTable()) {
                listTable(displayable(*table), reader_.definition(*table));
            }
            break;
        }
    }

    void finish() {
        if (reader_.finish()) handleStatement();
    }

    // One database: the tables keep their bare names. Several (USE lines): each table is named
    // after its database, so that tables of the same name stay apart.
    std::vector<TableSchema> tables() {
        std::vector<std::string> databases;
        for (const TableBuilder& builder : builders_) {
            if (!builder.database.empty() &&
                std::find(databases.begin(), databases.end(), builder.database) == databases.end()) {
                databases.push_back(builder.database);
            }
        }
        const bool qualify = databases.size() > 1;
        // Before the first USE and after it, one database's table appears under one name: its
        // rows are counted together, with the columns first seen.
        std::vector<std::pair<std::string, TableBuilder*>> named;
        for (TableBuilder& builder : builders_) {
            std::string name = qualify ? qualifiedName(displayable(builder.database), builder.table) : builder.table;
            const auto same = std::find_if(named.begin(), named.end(), [&](const auto& entry) { return entry.first == name; });
            if (same == named.end()) {
                named.emplace_back(std::move(name), &builder);
                continue;
            }
            TableBuilder& first = *same->second;
            first.rowCount += builder.rowCount;
            for (SampleRow& row : builder.sampleRows) {
                if (first.sampleRows.size() < inspectionSampleRows) first.sampleRows.push_back(std::move(row));
            }
        }
        std::vector<TableSchema> schemas;
        schemas.reserve(named.size());
        for (auto& [name, entry] : named) {
            TableBuilder& builder = *entry;
            TableSchema& table = schemas.emplace_back();
            table.name = std::move(name);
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
    static std::string qualifiedName(const std::string& database, const std::string& table) {
        // A name the statement already qualified keeps its own database.
        if (database.empty() || table.find('.') != std::string::npos) return table;
        return databaseQualifiedName(database, table);
    }

    void handleStatement() {
        const InsertStatementGatherer& gatherer = reader_.gatherer();
        if (gatherer.isCopiedThrough()) {
            if (TableBuilder* builder = find(displayable(*gatherer.targetTable()))) {
                builder->rowCount += gatherer.copiedRowCount();
            }
            return;
        }
        const SQLInsertParser::ParsedInsert* parsed = gatherer.parsedInsert();
        if (parsed == nullptr) {
            // Listed with the columns of its definition, so that rules on them make the scrub
            // fail on this statement instead of passing it.
            if (const auto table = gatherer.targetTable()) {
                const std::string name = displayable(*table);
                listTable(name, reader_.definition(*table));
            }
            return;
        }
        TableBuilder& builder = builderFor(displayable(parsed->table), *parsed);
        builder.rowCount += static_cast<std::int64_t>(parsed->rowCount());
        std::string scratch;
        for (std::size_t index = 0; index < parsed->rowCount() && builder.sampleRows.size() < inspectionSampleRows;
             ++index) {
            SampleRow& row = builder.sampleRows.emplace_back();
            const auto values = parsed->row(index);
            row.reserve(values.size());
            for (const SQLInsertParser::SQLValue& value : values) {
                const auto text = value.unquotedString(scratch);
                row.push_back(text ? std::optional<std::string>(displayable(*text)) : std::nullopt);
            }
        }
    }

    TableBuilder* find(const std::string& table) {
        const auto found = index_.find(key(reader_.currentDatabase(), table));
        return found == index_.end() ? nullptr : &builders_[found->second];
    }

    TableBuilder& add(const std::string& table, std::vector<std::string> columns) {
        index_.emplace(key(reader_.currentDatabase(), table), builders_.size());
        return builders_.emplace_back(
            TableBuilder{.database = reader_.currentDatabase(), .table = table, .columns = std::move(columns)});
    }

    void listTable(const std::string& table, const CreateTableDefinition* definition) {
        if (find(table) == nullptr && definition != nullptr) add(table, definitionColumnNames(definition));
    }

    TableBuilder& builderFor(const std::string& table, const SQLInsertParser::ParsedInsert& parsed) {
        TableBuilder* builder = find(table);
        if (builder == nullptr) {
            builder = &add(table, columnNamesForNewTable(parsed));
        } else if (builder->columns.empty()) {
            builder->columns = columnNamesForNewTable(parsed);
        }
        return *builder;
    }

    std::vector<std::string> columnNamesForNewTable(const SQLInsertParser::ParsedInsert& parsed) const {
        std::vector<std::string> names;
        if (parsed.columns) {
            for (const std::string& column : *parsed.columns) names.push_back(displayable(column));
            return names;
        }
        names = definitionColumnNames(reader_.definition(parsed.table));
        if (names.empty()) appendGeneratedColumnNames(names, parsed.row(0).size());
        return names;
    }

    static std::string key(std::string_view database, std::string_view table) {
        std::string text(database);
        text.push_back('\0');
        text += table;
        return text;
    }

    MySQLStatementReader reader_;
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<TableBuilder> builders_;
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
        for (const TableSchema& table : tables) {
            std::vector<std::string>& names = columnNames_[table.name];
            names.clear();
            NameMap<const ColumnRule*> active;
            for (const ColumnRule& rule : table.columns) {
                names.push_back(rule.columnName);
                if (rule.isActiveScrub()) active[rule.columnName] = &rule;
            }
            if (!active.empty()) rules_[table.name].activeByColumn = std::move(active);
        }
        for (auto& [name, rules] : rules_) {
            rules.columnNames = columnNames_.find(name)->second;
        }
    }

    // Writes the completed statement, rewritten when its table has active rules; throws when
    // data that may belong to a ruled table cannot be read.
    // Statements of tables without active rules need no parse: they are copied and counted.
    bool isCopied(std::string_view database, std::string_view table) const {
        return !rules_.contains(resolve(database, table));
    }

    void handle(const MySQLStatementReader& reader, BufferedFileWriter& writer) {
        const InsertStatementGatherer& gatherer = reader.gatherer();
        const std::string_view text = gatherer.statementText();
        if (gatherer.isCopiedThrough()) {
            rowsProcessed_ += gatherer.copiedRowCount();
            writer.write(text);
            return;
        }
        const SQLInsertParser::ParsedInsert* parsed = gatherer.parsedInsert();
        if (parsed == nullptr) {
            const auto table = gatherer.targetTable();
            const std::optional<std::string> name = table ? std::optional(resolve(reader.currentDatabase(), *table)) : std::nullopt;
            const bool ruled = !name || rules_.contains(*name);
            const std::string_view shown = name ? std::string_view(*name) : unknownTable;
            switch (gatherer.problem()) {
            case Problem::endsInsideStatement:
                if (ruled) throw VeilbrookError::dumpEndsInsideData(shown, reader.statementLine());
                break;
            case Problem::malformed:
                throw VeilbrookError::unreadableData(shown, reader.statementLine(),
                                                     describeStatementProblem(gatherer.problem()));
            case Problem::none:
            case Problem::unparsable:
            case Problem::readsRowsFromOutside:
                if (ruled) {
                    throw VeilbrookError::unreadableData(shown, reader.statementLine(),
                                                         describeStatementProblem(gatherer.problem()));
                }
                break;
            }
            writer.write(text);
            return;
        }
        const std::string name = resolve(reader.currentDatabase(), parsed->table);
        const auto tableRules = rules_.find(name);
        if (tableRules == rules_.end()) {
            rowsProcessed_ += static_cast<std::int64_t>(parsed->rowCount());
            writer.write(text);
            return;
        }
        resolveRules(*parsed, tableRules->second, reader);
        rebuilt_.clear();
        const SQLInsertParser::RebuildCounts counts = SQLInsertParser::rebuildInsertLine(
            *parsed, std::span<const ColumnRule* const>(positionRules_), scrubber_, Dialect::mysql, rebuilt_);
        rowsProcessed_ += counts.tupleCount;
        cellsScrubbed_ += counts.changedCount;
        writer.write(rebuilt_);
    }

    // A data statement the reader could not gather: passes only when its table has no rules.
    void handleMisplaced(const MySQLStatementReader& reader, std::string_view line, BufferedFileWriter& writer) {
        const auto& table = reader.misplacedTable();
        const std::optional<std::string> name = table ? std::optional(resolve(reader.currentDatabase(), *table)) : std::nullopt;
        if (!name || rules_.contains(*name)) {
            throw VeilbrookError::unreadableData(name ? std::string_view(*name) : unknownTable, reader.lineNumber(),
                                                 misplacedDataReason);
        }
        writer.write(line);
    }

    std::int64_t rowsProcessed() const noexcept { return rowsProcessed_; }
    std::int64_t cellsScrubbed() const noexcept { return cellsScrubbed_; }

private:
    // The name the inspection gave the table: qualified by the current database when the
    // inspection listed it so (a dump of several databases), else the name as written.
    std::string resolve(std::string_view database, std::string_view table) const {
        std::string name = displayable(table);
        if (database.empty() || name.find('.') != std::string::npos) return name;
        std::string qualified = databaseQualifiedName(displayable(database), name);
        return columnNames_.contains(qualified) ? qualified : name;
    }

    // The active rule of each value position, by the statement's column list, else by the
    // table's columns, else by the columns of its CREATE TABLE.
    void resolveRules(const SQLInsertParser::ParsedInsert& parsed, const TableRules& table,
                      const MySQLStatementReader& reader) {
        positionRules_.clear();
        const auto add = [&](std::string_view name) {
            const auto rule = table.activeByColumn.find(name);
            positionRules_.push_back(rule == table.activeByColumn.end() ? nullptr : rule->second);
        };
        if (parsed.columns) {
            for (const std::string& name : *parsed.columns) add(utf8::isValid(name) ? name : utf8::sanitized(name));
            return;
        }
        if (!table.columnNames.empty()) {
            for (const std::string& name : table.columnNames) add(name);
            return;
        }
        for (const std::string& name : definitionColumnNames(reader.definition(parsed.table))) add(name);
    }

    const DeterministicScrubber& scrubber_;
    NameMap<std::vector<std::string>> columnNames_;
    NameMap<TableRules> rules_;
    std::vector<const ColumnRule*> positionRules_;
    std::string rebuilt_;
    std::int64_t rowsProcessed_ = 0;
    std::int64_t cellsScrubbed_ = 0;
};

// A scrub that cannot complete leaves no output behind: the writer is closed (its error
// ignored), the file deleted, and the error passed on.
[[noreturn]] void discardOutputAndRethrow(BufferedFileWriter& writer, const std::filesystem::path& outputURL) {
    try {
        writer.close();
    } catch (...) {
        // The output is deleted anyway.
    }
    std::error_code ignored;
    std::filesystem::remove(outputURL, ignored);
    throw;
}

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
    MySQLStatementReader statements;
    statements.setCopiedTableTest(
        [&rewriter](std::string_view database, std::string_view table) { return rewriter.isCopied(database, table); });

    try {
        std::int64_t lineCount = 0;
        while (const auto line = reader.nextLine()) {
            ++lineCount;
            if (lineCount % linesPerPollingPoint == 0) {
                throwIfCancelled(stopToken, writer, outputURL);
                reporter.reportIfDue(reader.bytesRead(), rewriter.rowsProcessed(), progressLabel);
            }
            switch (statements.feed(*line)) {
            case Event::passThrough: writer.write(*line); break;
            case Event::pending: break;
            case Event::dataStatement: rewriter.handle(statements, writer); break;
            case Event::misplacedData: rewriter.handleMisplaced(statements, *line, writer); break;
            }
        }
        if (statements.finish()) rewriter.handle(statements, writer);
    } catch (const VeilbrookError& error) {
        if (error.kind() == VeilbrookError::Kind::cancelled) throw;
        discardOutputAndRethrow(writer, outputURL);
    }

    writer.close();
    reporter.reportComplete(rewriter.rowsProcessed());
    return {.rowsProcessed = rewriter.rowsProcessed(),
            .cellsScrubbed = rewriter.cellsScrubbed(),
            .outputBytes = writer.bytesWritten()};
}

}  // namespace veilbrook::MySQLStreamEngine
