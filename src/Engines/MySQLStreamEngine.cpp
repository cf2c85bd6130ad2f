#include "Engines/MySQLStreamEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "Engines/BufferedFileWriter.h"
#include "Engines/CreateTableReader.h"
#include "Engines/DatabaseQualifiedName.h"
#include "Engines/InputFileSize.h"
#include "Engines/InsertStatementGatherer.h"
#include "Engines/LineBatchReader.h"
#include "Engines/MySQLStatementReader.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Engines/PIIDetector.h"
#include "Engines/SQLInsertParser.h"
#include "Engines/UnscrubbableValueContext.h"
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
    // What the dump's CREATE TABLE declares: types and NOT NULL, by column name.
    std::vector<CreateTableColumn> declaredColumns;

    void takeDeclarations(const CreateTableDefinition* definition) {
        if (definition != nullptr && declaredColumns.empty()) declaredColumns = definition->columns;
    }

    void describe(ColumnRule& rule) const {
        for (const CreateTableColumn& declared : declaredColumns) {
            if (displayable(declared.name) != rule.columnName) continue;
            rule.declaredType = declared.declaredType;
            rule.isNotNull = declared.isNotNull;
            return;
        }
    }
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

    // Statements of tables with all their sample rows that fit on their line are handed to
    // `count` (the table's builder and the line) instead of being counted here.
    void deferCopiedCounts(std::function<void(std::size_t builder, std::string_view line)> count) {
        deferredCount_ = std::move(count);
        reader_.setDefersCopiedCounts(true);
    }

    void addRows(std::size_t builder, std::int64_t rows) { builders_[builder].rowCount += rows; }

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
                builder.describe(
                    table.columns.emplace_back(PIIDetector::analyzeColumn(builder.columns[position], samples)));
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
                if (gatherer.isCountDeferred()) {
                    deferredCount_(static_cast<std::size_t>(builder - builders_.data()), gatherer.statementText());
                } else {
                    builder->rowCount += gatherer.copiedRowCount();
                }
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
        if (find(table) == nullptr && definition != nullptr) {
            add(table, definitionColumnNames(definition)).takeDeclarations(definition);
        }
    }

    TableBuilder& builderFor(const std::string& table, const SQLInsertParser::ParsedInsert& parsed) {
        TableBuilder* builder = find(table);
        if (builder == nullptr) {
            builder = &add(table, columnNamesForNewTable(parsed));
        } else if (builder->columns.empty()) {
            builder->columns = columnNamesForNewTable(parsed);
        }
        builder->takeDeclarations(reader_.definition(parsed.table));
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
    std::function<void(std::size_t builder, std::string_view line)> deferredCount_;
};

// MARK: Inspection on several threads

DumpInspectionResult inspectionResult(const std::filesystem::path& path, std::int64_t inputSize, InspectionState& state,
                                      double startTime) {
    std::vector<TableSchema> tables = state.tables();
    return {.filePath = path,
            .format = DumpFormat::mysqlSQL,
            .fileSizeBytes = inputSize,
            .tables = std::move(tables),
            .scanDurationSeconds = clock::nowSeconds() - startTime};
}

// Lines whose statements the reader left uncounted, with the table builder each counts for.
struct InspectionBatch {
    struct DeferredCount {
        std::size_t begin = 0;  // in `input`
        std::size_t end = 0;
        std::size_t builder = 0;
    };
    std::string input;
    std::vector<DeferredCount> deferred;
    // Filled by a worker: the tuples of each, in order; false when one did not read as the
    // reader took it.
    std::vector<std::int64_t> rows;
    bool readAsTaken = true;
};

// Thrown where a statement the reader took whole on its line is not: the reader followed the
// rest of the input wrongly, and the inspection or the scrub is made again on one thread.
struct NotReadAsTaken {};

// The reader follows every statement as the one-thread inspection does, but leaves the tuples of
// tables with all their sample rows to the workers. A statement it took for whole on its line
// that is not is met by its worker, and the inspection is then made again on one thread.
std::optional<DumpInspectionResult> inspectOnThreads(const std::filesystem::path& path, std::size_t threads) {
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(path);
    LineBatchReader lines(path);
    InspectionState state;
    InspectionBatch* filling = nullptr;
    // Where the line being handled ends in the batch: a deferred statement is that whole line.
    std::size_t lineEnd = 0;
    state.deferCopiedCounts([&filling, &lineEnd](std::size_t builder, std::string_view line) {
        filling->deferred.push_back({.begin = lineEnd - line.size(), .end = lineEnd, .builder = builder});
    });
    std::vector<std::int64_t> deferredRows;
    const ParallelBatchPipeline::Stages<InspectionBatch> stages{
        .read =
            [&](InspectionBatch& batch) {
                filling = &batch;
                batch.deferred.clear();
                if (lines.fill(batch.input, [&](std::string_view line) {
                        lineEnd = LineBatchReader::lineEnd(batch.input, line);
                        state.handleLine(line);
                        return true;
                    })) {
                    return true;
                }
                state.finish();
                return false;
            },
        .makeTransform =
            [] {
                auto deferredLines = std::make_shared<DeferredLineReader>(Dialect::mysql);
                return [deferredLines](InspectionBatch& batch) {
                    batch.rows.clear();
                    batch.readAsTaken = true;
                    const std::string_view input = batch.input;
                    for (const InspectionBatch::DeferredCount& line : batch.deferred) {
                        // Counted as the reader took it: whole on its line and well formed.
                        const InsertStatementGatherer* statement =
                            deferredLines->read(input.substr(line.begin, line.end - line.begin));
                        if (statement == nullptr || !statement->isCopiedThrough()) {
                            batch.readAsTaken = false;
                            return;
                        }
                        batch.rows.push_back(statement->copiedRowCount());
                    }
                };
            },
        .write =
            [&](InspectionBatch& batch) {
                if (!batch.readAsTaken) throw NotReadAsTaken{};
                for (std::size_t i = 0; i < batch.rows.size(); ++i) {
                    const std::size_t builder = batch.deferred[i].builder;
                    if (builder >= deferredRows.size()) deferredRows.resize(builder + 1, 0);
                    deferredRows[builder] += batch.rows[i];
                }
            },
        .weigh = [](const InspectionBatch& batch) { return batch.input.size(); },
    };
    try {
        ParallelBatchPipeline::run(stages, {.threads = threads, .batchesInFlight = threads + 4}, {});
    } catch (const NotReadAsTaken&) {
        return std::nullopt;
    }
    for (std::size_t builder = 0; builder < deferredRows.size(); ++builder) state.addRows(builder, deferredRows[builder]);

    return inspectionResult(path, inputSize, state, startTime);
}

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

    // Statements of tables without active rules need no parse: they are copied and counted.
    bool isCopied(std::string_view database, std::string_view table) const {
        return rulesOf(resolve(database, table)) == nullptr;
    }

    // What becomes of the completed statement: its parse when its table has active rules (the
    // active rule of each value position then appended to `positionRules`), else null and it is
    // copied as written. Throws when data that may belong to a ruled table cannot be read.
    struct Decision {
        const SQLInsertParser::ParsedInsert* toRewrite = nullptr;
        // The tuples a copied statement counts.
        std::int64_t copiedRows = 0;
    };
    Decision decide(const MySQLStatementReader& reader, std::vector<const ColumnRule*>& positionRules) const {
        const InsertStatementGatherer& gatherer = reader.gatherer();
        if (gatherer.isCopiedThrough()) return {.copiedRows = gatherer.copiedRowCount()};
        const SQLInsertParser::ParsedInsert* parsed = gatherer.parsedInsert();
        if (parsed == nullptr) {
            const auto table = gatherer.targetTable();
            const std::optional<std::string> name = table ? std::optional(resolve(reader.currentDatabase(), *table)) : std::nullopt;
            const bool ruled = !name || rulesOf(*name) != nullptr;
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
            return {};
        }
        const TableRules* tableRules = rulesOf(resolve(reader.currentDatabase(), parsed->table));
        if (tableRules == nullptr) return {.copiedRows = static_cast<std::int64_t>(parsed->rowCount())};
        appendPositionRules(*parsed, *tableRules, reader, positionRules);
        return {.toRewrite = parsed};
    }

    // Writes the completed statement, rewritten when its table has active rules.
    void handle(const MySQLStatementReader& reader, BufferedFileWriter& writer) {
        positionRules_.clear();
        const Decision decision = decide(reader, positionRules_);
        if (decision.toRewrite == nullptr) {
            rowsProcessed_ += decision.copiedRows;
            writer.write(reader.gatherer().statementText());
            return;
        }
        rebuilt_.clear();
        const SQLInsertParser::RebuildCounts counts = rewriteNamingTheData(
            resolve(reader.currentDatabase(), decision.toRewrite->table), reader.statementLine(), [&] {
                return SQLInsertParser::rebuildInsertLine(*decision.toRewrite,
                                                          std::span<const ColumnRule* const>(positionRules_),
                                                          scrubber_, Dialect::mysql, rebuilt_);
            });
        rowsProcessed_ += counts.tupleCount;
        cellsScrubbed_ += counts.changedCount;
        writer.write(rebuilt_);
    }

    // The active rules of the table `name` (as `resolve` gives it), null when it has none.
    const TableRules* rulesOf(const std::string& name) const {
        const auto found = rules_.find(name);
        return found == rules_.end() ? nullptr : &found->second;
    }

    // The active rule of each value position, by the statement's column list, else by the
    // table's columns, else by the columns of its CREATE TABLE.
    static void appendPositionRules(const SQLInsertParser::ParsedInsert& parsed, const TableRules& table,
                                    const MySQLStatementReader& reader, std::vector<const ColumnRule*>& positionRules) {
        const auto add = [&](std::string_view name) {
            const auto rule = table.activeByColumn.find(name);
            positionRules.push_back(rule == table.activeByColumn.end() ? nullptr : rule->second);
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

    // A data statement the reader could not gather: passes only when its table has no rules.
    void checkMisplaced(const MySQLStatementReader& reader) const {
        const auto& table = reader.misplacedTable();
        const std::optional<std::string> name = table ? std::optional(resolve(reader.currentDatabase(), *table)) : std::nullopt;
        if (!name || rulesOf(*name) != nullptr) {
            throw VeilbrookError::unreadableData(name ? std::string_view(*name) : unknownTable, reader.lineNumber(),
                                                 misplacedDataReason);
        }
    }

    std::int64_t rowsProcessed() const noexcept { return rowsProcessed_; }
    std::int64_t cellsScrubbed() const noexcept { return cellsScrubbed_; }

    // The name the inspection gave the table: qualified by the current database when the
    // inspection listed it so (a dump of several databases), else the name as written.
    std::string resolve(std::string_view database, std::string_view table) const {
        std::string name = displayable(table);
        if (database.empty() || name.find('.') != std::string::npos) return name;
        std::string qualified = databaseQualifiedName(displayable(database), name);
        return columnNames_.contains(qualified) ? qualified : name;
    }

private:
    const DeterministicScrubber& scrubber_;
    NameMap<std::vector<std::string>> columnNames_;
    NameMap<TableRules> rules_;
    std::vector<const ColumnRule*> positionRules_;
    std::string rebuilt_;
    std::int64_t rowsProcessed_ = 0;
    std::int64_t cellsScrubbed_ = 0;
};

// MARK: Scrub on several threads

// A statement of a table with active rules within a batch: a worker parses it again from the
// batch's input and rewrites it.
struct RuledStatement {
    std::size_t begin = 0;  // in StatementBatch::input
    std::size_t end = 0;
    // Gathered from several lines (or completed by the end of the input): parsed as a statement.
    bool spansLines = false;
    std::size_t firstRule = 0;  // in StatementBatch::positionRules
    std::size_t ruleCount = 0;
    // The polling points before its rewrite, which come first in a one-thread scrub.
    std::size_t pollsBefore = 0;
    // For an error that names them.
    std::string table;
    std::int64_t line = 0;
};

// Where the one-thread scrub would poll and report: the input bytes read by then, and the rows
// of the batch's statements completed before it: those the reader counted, and those of the
// batch's first `deferredBefore` uncounted statements.
struct PollingPoint {
    std::int64_t bytesRead = 0;
    std::int64_t rowsBefore = 0;
    std::size_t deferredBefore = 0;
};

// A statement of a table without active rules that the reader took whole on its line, uncounted.
struct DeferredCount {
    std::size_t begin = 0;  // in StatementBatch::input
    std::size_t end = 0;
};

// An error met in a batch, and how many of its polling points come before it.
struct BatchFailure {
    std::exception_ptr error;
    std::size_t pollsBefore = 0;
};

struct StatementBatch {
    // Filled by the reader.
    std::string input;
    std::vector<RuledStatement> ruled;
    std::vector<const ColumnRule*> positionRules;
    std::vector<PollingPoint> polls;
    std::int64_t copiedRows = 0;
    std::vector<DeferredCount> deferred;
    std::optional<BatchFailure> readFailure;
    // Filled by a worker.
    std::string output;
    // The rows of deferred[0, i) at i; shorter when one did not read as taken.
    std::vector<std::int64_t> deferredRowsBefore;
    std::int64_t rewrittenRows = 0;
    std::int64_t cellsScrubbed = 0;
    std::optional<BatchFailure> rewriteFailure;

    // The input buffer is readied by the line reader that fills it.
    void resetForRead() {
        ruled.clear();
        positionRules.clear();
        polls.clear();
        copiedRows = 0;
        deferred.clear();
        readFailure.reset();
    }

    bool allReadAsTaken() const noexcept { return deferredRowsBefore.size() == deferred.size() + 1; }

    // A rewrite fails on a statement the reader took before its own failure.
    const std::optional<BatchFailure>& firstFailure() const { return rewriteFailure ? rewriteFailure : readFailure; }
};

// The reader's side: follows the statements line by line exactly as the one-thread scrub does,
// decides what becomes of each and cuts batches only between data statements.
class StatementBatchCutter {
public:
    // A quarter of the usual batch: mariadb-dump writes INSERT lines of up to a megabyte, so a
    // batch holds one of them and the batches in flight stay small.
    static constexpr std::size_t batchBytes = LineBatchReader::defaultBatchBytes / 4;

    // Every statement is only counted here, so that the reader keeps up with many workers: a
    // worker parses a ruled one (counting and parsing read a statement alike). One of a table
    // without rules that ends on its line is not even counted: a worker counts it.
    StatementBatchCutter(const std::filesystem::path& inputPath, StatementRewriter& rewriter)
        : lines_(inputPath, batchBytes), rewriter_(rewriter) {
        statements_.setCopiedTableTest([](std::string_view, std::string_view) { return true; });
        statements_.setDeferredCountTest([&rewriter](std::string_view database, std::string_view table) {
            return rewriter.isCopied(database, table);
        });
    }

    // The next batch; false at the end of the input or after a failure, which ends the batch it
    // is met in.
    bool fill(StatementBatch& batch) {
        if (ended_) return false;
        batch.resetForRead();
        rowsInBatch_ = 0;
        try {
            if (!lines_.fill(batch.input, [&](std::string_view line) { return takeLine(line, batch); })) return false;
            // A batch ends inside a statement only at the end of the input.
            if (statements_.gatherer().isGathering() && statements_.finish()) {
                takeStatement(batch, batch.input.size(), true);
            }
        } catch (...) {
            batch.readFailure = BatchFailure{std::current_exception(), batch.polls.size()};
            ended_ = true;
        }
        return true;
    }

private:
    bool takeLine(std::string_view line, StatementBatch& batch) {
        ++lineCount_;
        if (lineCount_ % linesPerPollingPoint == 0) {
            batch.polls.push_back(
                {.bytesRead = lines_.bytesRead(), .rowsBefore = rowsInBatch_, .deferredBefore = batch.deferred.size()});
        }
        const std::size_t lineEnd = LineBatchReader::lineEnd(batch.input, line);
        if (!statements_.gatherer().isGathering()) statementBegin_ = lineEnd - line.size();
        switch (statements_.feed(line)) {
        case Event::passThrough: return true;
        case Event::pending: return false;
        case Event::dataStatement: takeStatement(batch, lineEnd, statements_.gatherer().lineCount() > 1); return true;
        case Event::misplacedData: rewriter_.checkMisplaced(statements_); return true;
        }
        return true;
    }

    void takeStatement(StatementBatch& batch, std::size_t end, bool spansLines) {
        const std::size_t firstRule = batch.positionRules.size();
        const InsertStatementGatherer& gatherer = statements_.gatherer();
        if (gatherer.isCountDeferred()) {
            batch.deferred.push_back({.begin = statementBegin_, .end = end});
            return;
        }
        if (gatherer.isCopiedThrough()) {
            std::string table = rewriter_.resolve(statements_.currentDatabase(), *gatherer.targetTable());
            const std::int64_t rows = gatherer.copiedRowCount();
            rowsInBatch_ += rows;
            const TableRules* tableRules = rewriter_.rulesOf(table);
            if (tableRules == nullptr) {
                batch.copiedRows += rows;
                return;
            }
            if (!SQLInsertParser::parseStatementHeader(gatherer.statementText(), Dialect::mysql, spansLines, header_)) {
                throw std::logic_error("a counted statement of a ruled table has no header");
            }
            StatementRewriter::appendPositionRules(header_, *tableRules, statements_, batch.positionRules);
            takeRuled(batch, end, spansLines, firstRule, std::move(table));
            return;
        }
        // A statement that does not read well: the one-thread scrub's decision and errors.
        const StatementRewriter::Decision decision = rewriter_.decide(statements_, batch.positionRules);
        if (decision.toRewrite == nullptr) {
            rowsInBatch_ += decision.copiedRows;
            batch.copiedRows += decision.copiedRows;
            return;
        }
        rowsInBatch_ += static_cast<std::int64_t>(decision.toRewrite->rowCount());
        takeRuled(batch, end, spansLines, firstRule,
                  rewriter_.resolve(statements_.currentDatabase(), decision.toRewrite->table));
    }

    void takeRuled(StatementBatch& batch, std::size_t end, bool spansLines, std::size_t firstRule, std::string table) {
        batch.ruled.push_back({.begin = statementBegin_,
                               .end = end,
                               .spansLines = spansLines,
                               .firstRule = firstRule,
                               .ruleCount = batch.positionRules.size() - firstRule,
                               .pollsBefore = batch.polls.size(),
                               .table = std::move(table),
                               .line = statements_.statementLine()});
    }

    LineBatchReader lines_;
    StatementRewriter& rewriter_;
    MySQLStatementReader statements_;
    SQLInsertParser::ParsedInsert header_;
    std::int64_t lineCount_ = 0;
    std::size_t statementBegin_ = 0;
    std::int64_t rowsInBatch_ = 0;
    bool ended_ = false;
};

// A worker's side: its own scrubber and parse buffers.
class StatementBatchRewriter {
public:
    explicit StatementBatchRewriter(const DeterministicScrubber& scrubber) : scrubber_(scrubber) {}

    void rewrite(StatementBatch& batch) {
        batch.rewrittenRows = 0;
        batch.cellsScrubbed = 0;
        batch.rewriteFailure.reset();
        countDeferred(batch);
        // A batch without ruled statements is written as it was read.
        if (batch.ruled.empty()) return;
        resetBatchBuffer(batch.output, batch.input.size() + batch.input.size() / 4);
        const std::string_view input = batch.input;
        std::size_t copiedUpTo = 0;
        for (const RuledStatement& statement : batch.ruled) {
            try {
                batch.output.append(input.substr(copiedUpTo, statement.begin - copiedUpTo));
                rewriteStatement(batch, statement);
            } catch (...) {
                batch.rewriteFailure = BatchFailure{std::current_exception(), statement.pollsBefore};
                return;
            }
            copiedUpTo = statement.end;
        }
        batch.output.append(input.substr(copiedUpTo));
    }

private:
    // Stops at the first statement that does not read as the reader took it.
    void countDeferred(StatementBatch& batch) {
        batch.deferredRowsBefore.assign(1, 0);
        const std::string_view input = batch.input;
        for (const DeferredCount& statement : batch.deferred) {
            const auto rows = copiedRowsOfLine(input.substr(statement.begin, statement.end - statement.begin));
            if (!rows) return;
            batch.deferredRowsBefore.push_back(batch.deferredRowsBefore.back() + *rows);
        }
    }

    // The rows the one-thread scrub counts for a statement of a table without rules that starts
    // `line`: none for one it copies unread. Absent when the statement does not end with the
    // line, or when one thread fails on it.
    std::optional<std::int64_t> copiedRowsOfLine(std::string_view line) {
        const InsertStatementGatherer* statement = deferredLines_.read(line);
        if (statement == nullptr) return std::nullopt;
        if (statement->isCopiedThrough()) return statement->copiedRowCount();
        if (statement->problem() == Problem::malformed) return std::nullopt;
        return 0;
    }

    // mariadb-dump writes INSERT lines of thousands of rows; a slice of them keeps each worker's
    // parse small.
    static constexpr std::size_t tuplesPerSlice = 256;

    void rewriteStatement(StatementBatch& batch, const RuledStatement& statement) {
        const std::string_view text = std::string_view(batch.input).substr(statement.begin, statement.end - statement.begin);
        const auto rules = std::span<const ColumnRule* const>(batch.positionRules).subspan(statement.firstRule, statement.ruleCount);
        const auto counts = rewriteNamingTheData(statement.table, statement.line, [&] {
            return SQLInsertParser::rewriteInSlices(text, Dialect::mysql, statement.spansLines, rules, scrubber_,
                                                    batch.output, slice_, tuplesPerSlice);
        });
        // The reader read the same bytes as a statement that parses; the read is a pure function of them.
        if (!counts) throw std::logic_error("a ruled statement read by the reader did not parse");
        batch.rewrittenRows += counts->tupleCount;
        batch.cellsScrubbed += counts->changedCount;
    }

    DeterministicScrubber scrubber_;
    SQLInsertParser::ParsedInsert slice_;
    DeferredLineReader deferredLines_{Dialect::mysql};
};

ScrubMetrics scrubOnThreads(const std::filesystem::path& inputPath,
                                                  const std::filesystem::path& outputPath,
                                                  const std::vector<TableSchema>& tables,
                                                  const DeterministicScrubber& scrubber,
                                                  const ScrubProgressCallback& onProgress, const std::stop_token& stopToken,
                                                  std::size_t threads) {
    const std::int64_t inputSize = inputFileSize(inputPath);
    StatementRewriter rewriter(tables, scrubber);
    StatementBatchCutter cutter(inputPath, rewriter);
    BufferedFileWriter writer(outputPath, BufferedFileWriter::defaultFlushThreshold);
    ScrubProgressReporter reporter(onProgress, inputSize);
    std::int64_t rowsProcessed = 0;
    std::int64_t cellsScrubbed = 0;

    // The writer polls and reports where the one-thread scrub would, and meets a batch's error
    // after the polling points before it, so a cancellation and an error win as they would there.
    const ParallelBatchPipeline::Stages<StatementBatch> stages{
        .read = [&](StatementBatch& batch) { return cutter.fill(batch); },
        .makeTransform =
            [&scrubber] {
                return [worker = std::make_shared<StatementBatchRewriter>(scrubber)](StatementBatch& batch) {
                    worker->rewrite(batch);
                };
            },
        .write =
            [&](StatementBatch& batch) {
                // Every batch before this one was followed as one thread follows it.
                if (!batch.allReadAsTaken()) throw NotReadAsTaken{};
                const std::optional<BatchFailure>& failure = batch.firstFailure();
                for (std::size_t poll = 0; poll < batch.polls.size(); ++poll) {
                    if (failure && failure->pollsBefore == poll) std::rethrow_exception(failure->error);
                    throwIfCancelled(stopToken, writer);
                    const PollingPoint& point = batch.polls[poll];
                    reporter.reportIfDue(point.bytesRead,
                                         rowsProcessed + point.rowsBefore + batch.deferredRowsBefore[point.deferredBefore],
                                         progressLabel);
                }
                if (failure) std::rethrow_exception(failure->error);
                writer.write(batch.ruled.empty() ? batch.input : batch.output);
                // A batch that a huge statement grew gives its buffers back before it waits for
                // its next use.
                releaseIfGrownPast(batch.input, StatementBatchCutter::batchBytes);
                releaseIfGrownPast(batch.output, StatementBatchCutter::batchBytes);
                rowsProcessed += batch.copiedRows + batch.deferredRowsBefore.back() + batch.rewrittenRows;
                cellsScrubbed += batch.cellsScrubbed;
            },
        .weigh = [](const StatementBatch& batch) { return 2 * batch.input.size(); },
    };
    // A failure leaves no output: the writer removes its partial file as the error unwinds.
    ParallelBatchPipeline::run(stages, {.threads = threads, .batchesInFlight = threads + 4}, {});

    writer.close();
    reporter.reportComplete(rowsProcessed);
    return {.rowsProcessed = rowsProcessed, .cellsScrubbed = cellsScrubbed, .outputBytes = writer.bytesWritten()};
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

DumpInspectionResult inspect(const std::filesystem::path& path, std::size_t threads) {
    if (threads > 1) {
        if (auto result = inspectOnThreads(path, threads)) return std::move(*result);
    }
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(path);

    StreamingLineReader reader(path, StreamingLineReader::defaultChunkSize);
    InspectionState state;
    while (const auto line = reader.nextLine()) {
        state.handleLine(*line);
    }
    state.finish();

    return inspectionResult(path, inputSize, state, startTime);
}

namespace {

ScrubMetrics scrubOnOneThread(const ScrubJob& job, const ScrubProgressCallback& onProgress) {
    const std::int64_t inputSize = inputFileSize(job.inputPath);
    StatementRewriter rewriter(job.tables, job.scrubber);

    StreamingLineReader reader(job.inputPath, StreamingLineReader::defaultChunkSize);
    BufferedFileWriter writer(job.outputPath, BufferedFileWriter::defaultFlushThreshold);
    ScrubProgressReporter reporter(onProgress, inputSize);
    MySQLStatementReader statements;
    statements.setCopiedTableTest(
        [&rewriter](std::string_view database, std::string_view table) { return rewriter.isCopied(database, table); });

    // A failure leaves no output: the writer removes its partial file as the error unwinds.
    std::int64_t lineCount = 0;
    while (const auto line = reader.nextLine()) {
        ++lineCount;
        if (lineCount % linesPerPollingPoint == 0) {
            throwIfCancelled(job.stopToken, writer);
            reporter.reportIfDue(reader.bytesRead(), rewriter.rowsProcessed(), progressLabel);
        }
        switch (statements.feed(*line)) {
        case Event::passThrough: writer.write(*line); break;
        case Event::pending: break;
        case Event::dataStatement: rewriter.handle(statements, writer); break;
        case Event::misplacedData:
            rewriter.checkMisplaced(statements);
            writer.write(*line);
            break;
        }
    }
    if (statements.finish()) rewriter.handle(statements, writer);

    writer.close();
    reporter.reportComplete(rewriter.rowsProcessed());
    return {.rowsProcessed = rewriter.rowsProcessed(),
            .cellsScrubbed = rewriter.cellsScrubbed(),
            .outputBytes = writer.bytesWritten()};
}

}  // namespace

ScrubMetrics scrub(const ScrubJob& job) {
    if (job.threads <= 1) return scrubOnOneThread(job, job.onProgress);
    // Made again on one thread when the reader took a statement for whole that is not; that run
    // reports only beyond what was reported already, so the reports still only go forward.
    std::int64_t bytesReported = -1;
    const ScrubProgressCallback noted = [&](const ScrubProgress& progress) {
        bytesReported = progress.bytesProcessed;
        if (job.onProgress) job.onProgress(progress);
    };
    try {
        return scrubOnThreads(job.inputPath, job.outputPath, job.tables, job.scrubber, noted, job.stopToken,
                              job.threads);
    } catch (const NotReadAsTaken&) {
    }
    return scrubOnOneThread(job, [&](const ScrubProgress& progress) {
        if (job.onProgress && (progress.bytesProcessed > bytesReported ||
                               progress.currentTable == ScrubProgressReporter::completeLabel)) {
            job.onProgress(progress);
        }
    });
}

}  // namespace veilbrook::MySQLStreamEngine
