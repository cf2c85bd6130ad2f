#include "Engines/PostgresStreamEngine.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engines/BufferedFileWriter.h"
#include "Engines/InputFileSize.h"
#include "Engines/LineBatchReader.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Engines/DatabaseQualifiedName.h"
#include "Engines/PostgresDumpReader.h"
#include "Engines/PIIDetector.h"
#include "Engines/SQLInsertParser.h"
#include "Engines/UnscrubbableValueContext.h"
#include "Engines/ScrubCancellation.h"
#include "Engines/StreamingLineReader.h"
#include "Platform/Clock.h"
#include "Models/VeilbrookError.h"
#include "Platform/Utf8.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

using Dialect = SQLInsertParser::Dialect;
using Event = PostgresDumpReader::Event;

constexpr std::size_t inspectionSampleRows = 50;
constexpr std::size_t keptSampleRows = 20;
constexpr int linesPerBatch = 1024;
constexpr std::string_view outsideCopyLabel = "Streaming DDL / SQL";

// "col_" and the 1-based position: the names of a statement without a column list.
std::string positionalColumnName(std::size_t index) { return "col_" + std::to_string(index + 1); }

// The names a statement's values go by: its column list; without one, the columns of the
// table's CREATE TABLE when they match the values in number, else positional names.
std::vector<std::string> insertColumnNames(const SQLInsertParser::ParsedInsert& parsed, const PostgresDumpReader& dump) {
    std::vector<std::string> names;
    if (parsed.columns) {
        names.reserve(parsed.columns->size());
        for (const std::string& column : *parsed.columns) names.push_back(utf8::sanitized(column));
        return names;
    }
    const std::size_t count = parsed.tuples.front().valueCount;
    const std::vector<std::string>& defined = dump.definedColumns(utf8::ValidText(parsed.table).view());
    if (defined.size() == count) return defined;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) names.push_back(positionalColumnName(i));
    return names;
}

// The table a statement writes to, as the inspection names it; absent when it cannot be read.
std::optional<std::string> statementTable(const InsertStatementGatherer& gatherer) {
    std::optional<std::string> table = gatherer.targetTable();
    if (table) table = utf8::sanitized(*table);
    return table;
}

constexpr std::string_view unknownTable = "(unknown)";

// A statement the dump itself leaves unreadable fails both passes, whatever the rules.
void failOnBrokenStatement(const PostgresDumpReader& dump) {
    const InsertStatementGatherer& gatherer = dump.gatherer();
    const InsertStatementGatherer::Problem problem = gatherer.problem();
    if (problem != InsertStatementGatherer::Problem::endsInsideStatement &&
        problem != InsertStatementGatherer::Problem::malformed) {
        return;
    }
    const std::optional<std::string> table = statementTable(gatherer);
    const std::string_view shown = table ? std::string_view(*table) : unknownTable;
    if (problem == InsertStatementGatherer::Problem::endsInsideStatement) {
        throw VeilbrookError::dumpEndsInsideData(shown, dump.statementLine());
    }
    throw VeilbrookError::unreadableData(shown, dump.statementLine(), describeStatementProblem(problem));
}

// The statement's parse when every value it holds can be placed in its column: the keyword
// VALUES stands in code (not in a dollar-quoted string the parser does not know), every tuple
// has as many values as the column list names (or as the first tuple, without a list), and no
// value is a dollar-quoted string. Otherwise null, so that it counts as a statement that could
// not be parsed.
const SQLInsertParser::ParsedInsert* readableInsert(const InsertStatementGatherer& gatherer) {
    const SQLInsertParser::ParsedInsert* parsed = gatherer.parsedInsert();
    if (parsed == nullptr) return nullptr;
    if (parsed->prefix.find('$') != std::string_view::npos) {
        SQLLexer prefix(Dialect::postgres);
        if (prefix.scan(parsed->prefix) != std::string_view::npos || prefix.state() != SQLLexer::State::code) {
            return nullptr;
        }
    }
    const std::size_t count = parsed->columns ? parsed->columns->size() : parsed->tuples.front().valueCount;
    for (const SQLInsertParser::Tuple& tuple : parsed->tuples) {
        if (tuple.valueCount != count) return nullptr;
    }
    for (const SQLInsertParser::SQLValue& value : parsed->values) {
        if (value.rawSQL.starts_with('$')) return nullptr;
    }
    return parsed;
}

std::string_view unreadableReason(const InsertStatementGatherer& gatherer) {
    return describeStatementProblem(gatherer.problem() == InsertStatementGatherer::Problem::none
                                        ? InsertStatementGatherer::Problem::unparsable
                                        : gatherer.problem());
}

// The database, table and column list of the last statement read, so that a run of statements
// of one table (pg_dump --inserts writes one a row) resolves its names once. Anything read in
// between (a CREATE TABLE, for one) ends the run.
class StatementShape {
public:
    // True when `parsed` has the shape of the last statement; otherwise it becomes the last one.
    bool repeats(const std::string& database, const SQLInsertParser::ParsedInsert& parsed) {
        const std::size_t count = parsed.tuples.front().valueCount;
        if (valid_ && database == database_ && parsed.table == table_ && parsed.columns == columns_ &&
            (columns_ || count == valueCount_)) {
            return true;
        }
        database_ = database;
        table_ = parsed.table;
        columns_ = parsed.columns;
        valueCount_ = count;
        valid_ = true;
        return false;
    }
    void forget() noexcept { valid_ = false; }

private:
    std::string database_;
    std::string table_;
    std::optional<std::vector<std::string>> columns_;
    std::size_t valueCount_ = 0;
    bool valid_ = false;
};

constexpr std::string_view misplacedDataReason =
    "the statement starts after another statement or a comment on its line, or inside a statement that has "
    "not ended, and cannot be read";

// In a dump of several databases a table is named database.schema.table.
std::string qualifiedTableName(std::string_view database, std::string_view table) {
    return database.empty() ? std::string(table) : databaseQualifiedName(database, table);
}

// MARK: Inspection

struct TableBuilder {
    std::string database;
    std::string name;
    std::vector<std::string> columns;
    std::vector<SampleRow> sampleRows;
    std::int64_t rowCount = 0;
    bool hasCopy = false;
    bool hasInsert = false;
    // What the dump's CREATE TABLE declares: types and NOT NULL, by column name.
    std::vector<CreateTableColumn> declaredColumns;

    // Where the values of a statement or block that names its columns `names` belong. A name
    // not seen before becomes a column of its own: the scrub finds every value by its name,
    // so the inspection shows every name that has values.
    const std::vector<std::size_t>& positionsOf(const std::vector<std::string>& names) {
        positions_.clear();
        if (names == columns) {
            for (std::size_t i = 0; i < names.size(); ++i) positions_.push_back(i);
            return positions_;
        }
        for (const std::string& columnName : names) {
            const auto found = std::find(columns.begin(), columns.end(), columnName);
            positions_.push_back(static_cast<std::size_t>(found - columns.begin()));
            if (found == columns.end()) columns.push_back(columnName);
        }
        return positions_;
    }

    // A sample row of `values` placed at `positions`.
    void addSample(std::span<const std::size_t> positions, std::vector<OptionalText> values) {
        if (sampleRows.size() >= inspectionSampleRows) return;
        SampleRow& row = sampleRows.emplace_back(columns.size());
        for (std::size_t i = 0; i < values.size() && i < positions.size(); ++i) row[positions[i]] = std::move(values[i]);
    }

private:
    std::vector<std::size_t> positions_;
};

class InspectionTables {
public:
    TableBuilder& builder(const PostgresDumpReader& dump, const std::string& name) {
        std::string key = dump.database();
        key.push_back('\0');
        key.append(name);
        const auto found = builders_.find(key);
        if (found != builders_.end()) return found->second;
        order_.push_back(key);
        TableBuilder& added = builders_[key];
        added.database = dump.database();
        added.name = name;
        added.declaredColumns = dump.declaredColumns(name);
        return added;
    }

    void addInsert(const PostgresDumpReader& dump, const SQLInsertParser::ParsedInsert& parsed) {
        if (!shape_.repeats(dump.database(), parsed)) {
            insertTable_ = &builder(dump, utf8::sanitized(parsed.table));
            insertPositions_ = insertTable_->positionsOf(insertColumnNames(parsed, dump));
        }
        TableBuilder& table = *insertTable_;
        const std::vector<std::size_t>& positions = insertPositions_;
        table.hasInsert = true;
        table.rowCount += static_cast<std::int64_t>(parsed.rowCount());
        for (std::size_t tuple = 0; tuple < parsed.rowCount() && table.sampleRows.size() < inspectionSampleRows;
             ++tuple) {
            std::vector<OptionalText> values;
            for (const SQLInsertParser::SQLValue& value : parsed.row(tuple)) {
                OptionalText text = value.unquotedString();
                if (text && !utf8::isValid(*text)) text = utf8::sanitized(*text);
                values.push_back(std::move(text));
            }
            table.addSample(positions, std::move(values));
        }
    }

    // A table whose data cannot be read is listed with the columns of its CREATE TABLE, so that
    // rules on them make the scrub fail on that data instead of passing it.
    void addUnreadable(const PostgresDumpReader& dump, const std::optional<std::string>& table) {
        if (!table) return;
        const std::vector<std::string>& columns = dump.definedColumns(*table);
        if (!columns.empty()) builder(dump, *table).positionsOf(columns);
    }

    // Tables of more than one database are named after their database; in a dump of one the
    // tables keep their own names, and a table seen before and after a \connect is one table.
    std::vector<TableSchema> schemas() const {
        std::vector<std::string_view> databases;
        for (const auto& [key, built] : builders_) {
            if (!built.database.empty() &&
                std::find(databases.begin(), databases.end(), built.database) == databases.end()) {
                databases.push_back(built.database);
            }
        }
        const bool severalDatabases = databases.size() > 1;
        std::vector<TableBuilder> tables;
        std::unordered_map<std::string, std::size_t> byName;
        for (const std::string& key : order_) {
            const TableBuilder& built = builders_.at(key);
            if (severalDatabases) {
                tables.push_back(built);
                tables.back().name = qualifiedTableName(built.database, built.name);
                continue;
            }
            const auto [found, added] = byName.try_emplace(built.name, tables.size());
            if (added) {
                tables.push_back(built);
                continue;
            }
            TableBuilder& merged = tables[found->second];
            merged.rowCount += built.rowCount;
            merged.hasCopy = merged.hasCopy || built.hasCopy;
            merged.hasInsert = merged.hasInsert || built.hasInsert;
            const std::vector<std::size_t> positions = merged.positionsOf(built.columns);
            for (const SampleRow& row : built.sampleRows) merged.addSample(positions, row);
        }
        std::vector<TableSchema> schemas;
        schemas.reserve(tables.size());
        for (const TableBuilder& built : tables) schemas.push_back(schema(built));
        return schemas;
    }

private:
    static TableSchema schema(const TableBuilder& built) {
        TableSchema table;
        table.name = built.name;
        table.columns.reserve(built.columns.size());
        for (std::size_t position = 0; position < built.columns.size(); ++position) {
            std::vector<std::string> samples;
            for (const SampleRow& row : built.sampleRows) {
                if (position < row.size() && row[position]) samples.push_back(*row[position]);
            }
            ColumnRule& column = table.columns.emplace_back(PIIDetector::analyzeColumn(built.columns[position], samples));
            for (const CreateTableColumn& declared : built.declaredColumns) {
                if (declared.name != column.columnName) continue;
                column.declaredType = declared.declaredType;
                column.isNotNull = declared.isNotNull;
                break;
            }
        }
        const std::size_t kept = std::min(built.sampleRows.size(), keptSampleRows);
        table.sampleRows.assign(built.sampleRows.begin(), built.sampleRows.begin() + static_cast<std::ptrdiff_t>(kept));
        // Rows sampled before a later column was named get no value for it.
        for (SampleRow& row : table.sampleRows) row.resize(built.columns.size());
        table.estimatedRowCount = built.rowCount;
        table.sourceKind = built.hasCopy && built.hasInsert ? TableSourceKind::mixed
                           : built.hasCopy                  ? TableSourceKind::copy
                                                            : TableSourceKind::insert;
        return table;
    }

    std::unordered_map<std::string, TableBuilder> builders_;
    std::vector<std::string> order_;
    StatementShape shape_;
    TableBuilder* insertTable_ = nullptr;
    std::vector<std::size_t> insertPositions_;

public:
    void forgetStatementShape() noexcept { shape_.forget(); }
};

// MARK: Scrub

// Looked up by string_view, so a name found in the input needs no copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
using ColumnRules = std::unordered_map<std::string, const ColumnRule*, NameHash, std::equal_to<>>;
using RuleMap = std::unordered_map<std::string, ColumnRules, NameHash, std::equal_to<>>;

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

const ColumnRule* ruleNamed(const ColumnRules& rules, std::string_view name) {
    const auto found = rules.find(name);
    return found == rules.end() ? nullptr : found->second;
}

// A COPY block with active rules, as its rows need it wherever they are rewritten.
struct RuledCopyBlock {
    CopyDataBlock block;
    std::vector<const ColumnRule*> rules;  // by field position
    std::string table;
};

// Appends the record with its ruled fields rewritten and returns the cells changed; throws
// VeilbrookError::unreadableData naming the table and `line` when it is no row of the block.
std::int64_t rewriteCopyRecord(const RuledCopyBlock& ruled, std::string_view record, std::int64_t line,
                               const DeterministicScrubber& scrubber, std::string& out) {
    const CopyDataBlock& block = ruled.block;
    if (block.isCSV()) {
        const auto [changed, problem] = rewriteNamingTheData(
            ruled.table, line, [&] { return block.scrubRecord(record, ruled.rules, scrubber, out); });
        if (problem) throw VeilbrookError::unreadableData(ruled.table, line, *problem);
        return changed;
    }
    const CopyRecordScrub result = rewriteNamingTheData(ruled.table, line, [&] {
        return scrubCopyTextLine(record, block.header().options, ruled.rules, scrubber, out);
    });
    if (result.fieldCount != block.header().columns.size()) {
        throw VeilbrookError::unreadableData(ruled.table, line, *block.problem(record));
    }
    return result.changedCells;
}

// Where the one-thread scrub writes: the output file, with ruled rows rewritten at once.
class FileSink {
public:
    FileSink(BufferedFileWriter& writer, const DeterministicScrubber& scrubber) : writer_(writer), scrubber_(scrubber) {}

    void write(std::string_view text) { writer_.write(text); }
    std::int64_t writeRuledRecord(std::string_view record, const std::shared_ptr<const RuledCopyBlock>& block,
                                  std::int64_t line) {
        rewritten_.clear();
        const std::int64_t changed = rewriteCopyRecord(*block, record, line, scrubber_, rewritten_);
        writer_.write(rewritten_);
        return changed;
    }
    std::int64_t writeRuledStatement(const SQLInsertParser::ParsedInsert& parsed, std::string_view, bool,
                                     std::span<const ColumnRule* const> rules, std::int64_t line) {
        rewritten_.clear();
        const SQLInsertParser::RebuildCounts counts =
            rewriteNamingTheData(utf8::ValidText(parsed.table).view(), line, [&] {
                return SQLInsertParser::rebuildInsertLine(parsed, rules, scrubber_, Dialect::postgres, rewritten_);
            });
        writer_.write(rewritten_);
        return counts.changedCount;
    }

private:
    BufferedFileWriter& writer_;
    const DeterministicScrubber& scrubber_;
    std::string rewritten_;
};

// Follows the dump and writes everything but the ruled data itself: ruled COPY rows go to the
// sink with their block, ruled INSERT statements with their parse, text and rules, and the sink
// rewrites them now (FileSink) or hands them to a worker.
template <typename Sink>
class DumpScrubber {
public:
    DumpScrubber(const RuleMap& rules, const DeterministicScrubber& scrubber, Sink& writer)
        : rules_(rules), scrubber_(scrubber), writer_(writer) {
        // Statements of tables without rules go out as they came: they need no values.
        reader_.setCopiedTableTest(
            [this](std::string_view table) { return rulesOf(utf8::ValidText(table).view()) == nullptr; });
    }

    void processLine(std::string_view line) {
        switch (reader_.feed(line)) {
        case Event::pending: return;
        case Event::passThrough:
            shape_.forget();
            writer_.write(reader_.text());
            return;
        case Event::copyStart: startBlock(); return;
        case Event::copyRecord: writeRecord(); return;
        case Event::copyEnd:
            writer_.write(reader_.text());
            copyBlock_.reset();
            return;
        case Event::insertStatement: writeStatement(false); return;
        case Event::misplacedData: writeMisplaced(); return;
        }
    }

    // At the end of the input; throws when it stops inside table data.
    void finishInput() {
        switch (reader_.finish()) {
        case Event::insertStatement: writeStatement(true); return;
        case Event::passThrough: writer_.write(reader_.text()); return;
        default: return;
        }
    }

    std::string_view label() const noexcept {
        return reader_.isInsideBlock() ? std::string_view(reader_.copyTable()) : outsideCopyLabel;
    }
    std::int64_t rows() const noexcept { return rows_; }
    std::int64_t changedCells() const noexcept { return changedCells_; }

private:
    // The active rules of a table in the current database: a dump of several databases names
    // its tables database.schema.table, a dump of one its tables alone.
    const ColumnRules* rulesOf(std::string_view table) {
        if (!reader_.database().empty()) {
            qualified_ = qualifiedTableName(reader_.database(), table);
            if (const auto found = rules_.find(qualified_); found != rules_.end()) return &found->second;
        }
        const auto found = rules_.find(table);
        return found == rules_.end() ? nullptr : &found->second;
    }

    void startBlock() {
        writer_.write(reader_.text());
        copyBlock_.reset();
        const ColumnRules* rules = rulesOf(reader_.copyTable());
        if (rules == nullptr) return;
        const CopyHeader& header = reader_.block().header();
        if (header.columns.empty()) reader_.failRecord("the COPY names no columns, so its ruled columns cannot be found");
        std::vector<const ColumnRule*> positionRules;
        bool active = false;
        for (const std::string& column : header.columns) {
            const ColumnRule* rule = ruleNamed(*rules, utf8::sanitized(column));
            positionRules.push_back(rule);
            active = active || rule != nullptr;
        }
        if (!active) return;
        copyBlock_ = std::make_shared<const RuledCopyBlock>(
            RuledCopyBlock{.block = reader_.block(), .rules = std::move(positionRules), .table = reader_.copyTable()});
    }

    void writeRecord() {
        ++rows_;
        const std::string_view record = reader_.text();
        if (!copyBlock_) {
            // Rows of a table without rules are copied unsplit: the inspection has checked their
            // fields, and a block that runs on into a ruled table's data fails below.
            failIfRuledStatement(record);
            writer_.write(record);
            return;
        }
        changedCells_ += writer_.writeRuledRecord(record, copyBlock_, reader_.lineNumber());
    }

    // A data line that reads as a COPY or INSERT of a table with rules is that table's data
    // run into a block that never ended: it must not leave as this block's data.
    void failIfRuledStatement(std::string_view record) {
        std::size_t start = 0;
        while (start < record.size() && (record[start] == ' ' || record[start] == '\t')) ++start;
        const char first = start < record.size() ? record[start] : '\0';
        if (first != 'C' && first != 'c' && first != 'I' && first != 'i') return;
        record.remove_prefix(start);
        std::string table;
        if (const CopyStatement copy = readCopyStatement(record); copy.kind != CopyStatement::Kind::notCopyFromStdin) {
            table = utf8::sanitized(copy.header.table);
        } else if (SQLInsertParser::isDataStatementStart(record)) {
            const std::optional<std::string> target = SQLInsertParser::readTargetTable(record);
            if (!target) return;
            table = utf8::sanitized(*target);
        } else {
            return;
        }
        if (rulesOf(table) != nullptr) {
            reader_.failRecord("the block has no end marker (\\.) before the data of table " + table);
        }
    }

    // `atEnd`: completed by the end of the input, which parses it as gathered from several lines.
    void writeStatement(bool atEnd) {
        failOnBrokenStatement(reader_);
        const std::string_view text = reader_.text();
        const InsertStatementGatherer& gatherer = reader_.gatherer();
        if (gatherer.isCopiedThrough()) {
            writer_.write(text);
            return;
        }
        const SQLInsertParser::ParsedInsert* parsed = readableInsert(gatherer);
        if (parsed == nullptr) {
            // Passed on only when the statement surely belongs to a table without rules.
            const std::optional<std::string> table = statementTable(gatherer);
            if (!table || rulesOf(*table) != nullptr) {
                throw VeilbrookError::unreadableData(table ? std::string_view(*table) : unknownTable,
                                                     reader_.statementLine(), unreadableReason(gatherer));
            }
            writer_.write(text);
            return;
        }
        if (!shape_.repeats(reader_.database(), *parsed)) resolveInsertRules(*parsed);
        if (insertTableRules_ == nullptr) {
            writer_.write(text);
            return;
        }
        rows_ += static_cast<std::int64_t>(parsed->rowCount());
        changedCells_ += writer_.writeRuledStatement(*parsed, text, atEnd || gatherer.lineCount() > 1, insertRules_,
                                                     reader_.statementLine());
    }

    void resolveInsertRules(const SQLInsertParser::ParsedInsert& parsed) {
        insertTableRules_ = rulesOf(utf8::ValidText(parsed.table).view());
        insertRules_.clear();
        if (insertTableRules_ == nullptr) return;
        if (parsed.columns) {
            for (const std::string& column : *parsed.columns) {
                insertRules_.push_back(ruleNamed(*insertTableRules_, utf8::ValidText(column).view()));
            }
        } else {
            for (const std::string& column : insertColumnNames(parsed, reader_)) {
                insertRules_.push_back(ruleNamed(*insertTableRules_, column));
            }
        }
    }

    void writeMisplaced() {
        std::optional<std::string> table = reader_.misplacedTable();
        if (table) table = utf8::sanitized(*table);
        if (!table || rulesOf(*table) != nullptr) {
            throw VeilbrookError::unreadableData(table ? std::string_view(*table) : unknownTable,
                                                 reader_.lineNumber(), misplacedDataReason);
        }
        writer_.write(reader_.text());
    }

    const RuleMap& rules_;
    const DeterministicScrubber& scrubber_;
    Sink& writer_;
    PostgresDumpReader reader_;

    // The block whose rows are being read, when it has active rules.
    std::shared_ptr<const RuledCopyBlock> copyBlock_;
    std::vector<const ColumnRule*> insertRules_;
    const ColumnRules* insertTableRules_ = nullptr;
    StatementShape shape_;
    std::string qualified_;

    std::int64_t rows_ = 0;
    std::int64_t changedCells_ = 0;
};

// MARK: Scrub on several threads

// A ruled COPY row or INSERT statement within a batch, for a worker to rewrite.
struct RuledPiece {
    std::size_t begin = 0;  // in DumpBatch::input
    std::size_t end = 0;
    bool isStatement = false;
    // A row: its block in DumpBatch::blocks. A row's line, or a statement's first line.
    std::size_t block = 0;
    std::int64_t line = 0;
    // A statement: its rules in DumpBatch::positionRules, and how the reader parsed it.
    std::size_t firstRule = 0;
    std::size_t ruleCount = 0;
    bool spansLines = false;
    // The polling points before its rewrite, which come first in a one-thread scrub.
    std::size_t pollsBefore = 0;
};

// Where the one-thread scrub polls and reports, with what it reports there.
struct PollingPoint {
    std::int64_t bytesRead = 0;
    std::int64_t rows = 0;
    std::string label;
};

// An error met in a batch, and how many of its polling points come before it.
struct BatchFailure {
    std::exception_ptr error;
    std::size_t pollsBefore = 0;
};

struct DumpBatch {
    // Filled by the reader: the output of the batch's lines, with its ruled rows still as read.
    std::string input;
    std::vector<RuledPiece> ruled;
    std::vector<std::shared_ptr<const RuledCopyBlock>> blocks;
    std::vector<const ColumnRule*> positionRules;
    std::vector<PollingPoint> polls;
    std::optional<BatchFailure> readFailure;
    // Filled by a worker.
    std::string output;
    std::int64_t rewrittenCells = 0;
    std::optional<BatchFailure> rewriteFailure;

    // A rewrite fails on a row the reader took before its own failure.
    const std::optional<BatchFailure>& firstFailure() const { return rewriteFailure ? rewriteFailure : readFailure; }
};

// Hands the ruled rows of the batch being filled over for a worker.
class BatchSink {
public:
    void start(DumpBatch& batch) { batch_ = &batch; }
    void write(std::string_view text) { batch_->input.append(text); }
    std::int64_t writeRuledRecord(std::string_view record, const std::shared_ptr<const RuledCopyBlock>& block,
                                  std::int64_t line) {
        if (batch_->blocks.empty() || batch_->blocks.back() != block) batch_->blocks.push_back(block);
        const std::size_t begin = batch_->input.size();
        batch_->input.append(record);
        batch_->ruled.push_back({.begin = begin,
                                 .end = batch_->input.size(),
                                 .block = batch_->blocks.size() - 1,
                                 .line = line,
                                 .pollsBefore = batch_->polls.size()});
        return 0;  // counted by the worker
    }
    std::int64_t writeRuledStatement(const SQLInsertParser::ParsedInsert&, std::string_view text, bool spansLines,
                                     std::span<const ColumnRule* const> rules, std::int64_t line) {
        const std::size_t begin = batch_->input.size();
        const std::size_t firstRule = batch_->positionRules.size();
        batch_->input.append(text);
        batch_->positionRules.insert(batch_->positionRules.end(), rules.begin(), rules.end());
        batch_->ruled.push_back({.begin = begin,
                                 .end = batch_->input.size(),
                                 .isStatement = true,
                                 .line = line,
                                 .firstRule = firstRule,
                                 .ruleCount = rules.size(),
                                 .spansLines = spansLines,
                                 .pollsBefore = batch_->polls.size()});
        return 0;  // counted by the worker
    }

private:
    DumpBatch* batch_ = nullptr;
};

// The reader's side: follows the dump line by line exactly as the one-thread scrub does, and
// ends a batch after any line once it holds a batch's worth, since the whole lexer state stays
// here.
class DumpBatchCutter {
public:
    DumpBatchCutter(const std::filesystem::path& inputPath, const RuleMap& rules, const DeterministicScrubber& scrubber)
        : lines_(inputPath, StreamingLineReader::defaultChunkSize), dump_(rules, scrubber, sink_) {}

    // The next batch; false at the end of the input or after a failure, which ends the batch it
    // is met in.
    bool fill(DumpBatch& batch) {
        if (ended_) return false;
        resetBatchBuffer(batch.input, LineBatchReader::defaultBatchBytes + LineBatchReader::defaultBatchBytes / 4);
        batch.ruled.clear();
        batch.blocks.clear();
        batch.positionRules.clear();
        batch.polls.clear();
        batch.readFailure.reset();
        sink_.start(batch);
        try {
            while (batch.input.size() < LineBatchReader::defaultBatchBytes) {
                const std::optional<std::string_view> line = lines_.nextLine();
                if (!line) {
                    ended_ = true;
                    dump_.finishInput();
                    break;
                }
                dump_.processLine(*line);
                if (++lineCount_ % linesPerBatch == 0) {
                    batch.polls.push_back(
                        {.bytesRead = lines_.bytesRead(), .rows = dump_.rows(), .label = std::string(dump_.label())});
                }
            }
        } catch (...) {
            batch.readFailure = BatchFailure{std::current_exception(), batch.polls.size()};
            ended_ = true;
        }
        return !batch.input.empty() || !batch.polls.empty() || batch.readFailure;
    }

    // Once every batch is read: the last polling point's figures.
    std::int64_t bytesRead() const noexcept { return lines_.bytesRead(); }
    std::int64_t rows() const noexcept { return dump_.rows(); }
    std::string_view label() const noexcept { return dump_.label(); }

private:
    StreamingLineReader lines_;
    BatchSink sink_;
    DumpScrubber<BatchSink> dump_;
    std::int64_t lineCount_ = 0;
    bool ended_ = false;
};

// A worker's side: its own scrubber.
class DumpBatchRewriter {
public:
    explicit DumpBatchRewriter(const DeterministicScrubber& scrubber) : scrubber_(scrubber) {}

    void rewrite(DumpBatch& batch) {
        batch.rewrittenCells = 0;
        batch.rewriteFailure.reset();
        // A batch without ruled data is written as it was read.
        if (batch.ruled.empty()) return;
        resetBatchBuffer(batch.output, batch.input.size() + batch.input.size() / 4);
        const std::string_view input = batch.input;
        std::size_t copiedUpTo = 0;
        for (const RuledPiece& piece : batch.ruled) {
            batch.output.append(input.substr(copiedUpTo, piece.begin - copiedUpTo));
            const std::string_view text = input.substr(piece.begin, piece.end - piece.begin);
            try {
                batch.rewrittenCells += piece.isStatement
                                            ? rewriteStatement(batch, piece, text)
                                            : rewriteCopyRecord(*batch.blocks[piece.block], text, piece.line,
                                                                scrubber_, batch.output);
            } catch (...) {
                batch.rewriteFailure = BatchFailure{std::current_exception(), piece.pollsBefore};
                return;
            }
            copiedUpTo = piece.end;
        }
        batch.output.append(input.substr(copiedUpTo));
    }

private:
    std::int64_t rewriteStatement(DumpBatch& batch, const RuledPiece& piece, std::string_view text) {
        // The reader parsed the same bytes already; the parse is a pure function of them.
        const bool parsed = piece.spansLines ? SQLInsertParser::parseInsertStatement(text, Dialect::postgres, parsed_)
                                              : SQLInsertParser::parseInsertLine(text, Dialect::postgres, parsed_);
        if (!parsed) throw std::logic_error("a ruled statement parsed by the reader did not parse again");
        const auto rules = std::span<const ColumnRule* const>(batch.positionRules).subspan(piece.firstRule, piece.ruleCount);
        return rewriteNamingTheData(utf8::ValidText(parsed_.table).view(), piece.line, [&] {
                   return SQLInsertParser::rebuildInsertLine(parsed_, rules, scrubber_, Dialect::postgres, batch.output);
               }).changedCount;
    }

    DeterministicScrubber scrubber_;
    SQLInsertParser::ParsedInsert parsed_;
};

ScrubMetrics scrubOnThreads(const std::filesystem::path& inputPath, const std::filesystem::path& outputPath,
                            const RuleMap& rules, const DeterministicScrubber& scrubber,
                            const ScrubProgressCallback& onProgress, const std::stop_token& stopToken,
                            std::size_t threads) {
    const std::int64_t inputSize = inputFileSize(inputPath);
    DumpBatchCutter cutter(inputPath, rules, scrubber);
    BufferedFileWriter writer(outputPath, BufferedFileWriter::defaultFlushThreshold);
    ScrubProgressReporter reporter(onProgress, inputSize);
    std::int64_t cellsScrubbed = 0;

    // The writer polls and reports where the one-thread scrub would, and meets a batch's error
    // after the polling points before it, so a cancellation and an error win as they would there.
    const ParallelBatchPipeline::Stages<DumpBatch> stages{
        .read = [&](DumpBatch& batch) { return cutter.fill(batch); },
        .makeTransform =
            [&scrubber] {
                return [worker = std::make_shared<DumpBatchRewriter>(scrubber)](DumpBatch& batch) {
                    worker->rewrite(batch);
                };
            },
        .write =
            [&](DumpBatch& batch) {
                const std::optional<BatchFailure>& failure = batch.firstFailure();
                for (std::size_t poll = 0; poll < batch.polls.size(); ++poll) {
                    if (failure && failure->pollsBefore == poll) std::rethrow_exception(failure->error);
                    throwIfCancelled(stopToken, writer);
                    const PollingPoint& point = batch.polls[poll];
                    reporter.reportIfDue(point.bytesRead, point.rows, point.label);
                }
                if (failure) std::rethrow_exception(failure->error);
                writer.write(batch.ruled.empty() ? batch.input : batch.output);
                cellsScrubbed += batch.rewrittenCells;
            },
        .weigh = [](const DumpBatch& batch) { return 2 * batch.input.size(); },
    };
    // A failure leaves no output: the writer removes its partial file as the error unwinds.
    ParallelBatchPipeline::run(stages, {.threads = threads}, {});
    throwIfCancelled(stopToken, writer);
    reporter.reportIfDue(cutter.bytesRead(), cutter.rows(), cutter.label());

    writer.close();
    reporter.reportComplete(cutter.rows());
    return {.rowsProcessed = cutter.rows(), .cellsScrubbed = cellsScrubbed, .outputBytes = writer.bytesWritten()};
}

void inspectStatement(const PostgresDumpReader& dump, InspectionTables& tables) {
    failOnBrokenStatement(dump);
    if (const SQLInsertParser::ParsedInsert* parsed = readableInsert(dump.gatherer())) {
        tables.addInsert(dump, *parsed);
    } else {
        tables.addUnreadable(dump, statementTable(dump.gatherer()));
    }
}

}  // namespace

DumpInspectionResult inspect(const std::filesystem::path& path) {
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(path);
    StreamingLineReader reader(path, StreamingLineReader::defaultChunkSize);

    InspectionTables tables;
    PostgresDumpReader dump;
    TableBuilder* copyTable = nullptr;  // the table of the COPY block being read; null when unnamed
    std::vector<std::size_t> copyPositions;
    while (const std::optional<std::string_view> line = reader.nextLine()) {
        switch (dump.feed(*line)) {
        case Event::copyStart: {
            const CopyHeader& header = dump.block().header();
            copyTable = nullptr;
            // A COPY without a column list gives nothing to name its columns by.
            if (header.columns.empty()) break;
            copyTable = &tables.builder(dump, dump.copyTable());
            std::vector<std::string> columns;
            for (const std::string& column : header.columns) columns.push_back(utf8::sanitized(column));
            copyPositions = copyTable->positionsOf(columns);
            copyTable->hasCopy = true;
            break;
        }
        case Event::copyRecord:
            if (const std::optional<std::string> problem = dump.block().problem(dump.text())) dump.failRecord(*problem);
            if (copyTable == nullptr) break;
            ++copyTable->rowCount;
            // Rows past the samples are counted without being parsed.
            if (copyTable->sampleRows.size() < inspectionSampleRows) {
                copyTable->addSample(copyPositions, dump.block().parseRow(dump.text()));
            }
            break;
        case Event::copyEnd: copyTable = nullptr; break;
        case Event::insertStatement: inspectStatement(dump, tables); break;
        case Event::misplacedData: {
            std::optional<std::string> table = dump.misplacedTable();
            if (table) table = utf8::sanitized(*table);
            tables.addUnreadable(dump, table);
            break;
        }
        case Event::passThrough: tables.forgetStatementShape(); break;
        case Event::pending: break;
        }
    }
    if (dump.finish() == Event::insertStatement) inspectStatement(dump, tables);

    DumpInspectionResult result;
    result.filePath = path;
    result.format = DumpFormat::postgresSQL;
    result.fileSizeBytes = inputSize;
    result.tables = tables.schemas();
    result.scanDurationSeconds = clock::nowSeconds() - startTime;
    return result;
}

ScrubMetrics scrub(const ScrubJob& job) {
    const RuleMap rules = buildRuleMap(job.tables);
    if (job.threads > 1) {
        return scrubOnThreads(job.inputPath, job.outputPath, rules, job.scrubber, job.onProgress, job.stopToken,
                              job.threads);
    }
    const std::int64_t inputSize = inputFileSize(job.inputPath);

    StreamingLineReader reader(job.inputPath, StreamingLineReader::defaultChunkSize);
    BufferedFileWriter writer(job.outputPath, BufferedFileWriter::defaultFlushThreshold);
    ScrubProgressReporter reporter(job.onProgress, inputSize);
    FileSink sink(writer, job.scrubber);
    DumpScrubber<FileSink> dump(rules, job.scrubber, sink);

    // A failure leaves no output: the writer removes its partial file as the error unwinds.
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
        throwIfCancelled(job.stopToken, writer);
        reporter.reportIfDue(reader.bytesRead(), dump.rows(), dump.label());
    }

    writer.close();
    reporter.reportComplete(dump.rows());
    return {.rowsProcessed = dump.rows(), .cellsScrubbed = dump.changedCells(), .outputBytes = writer.bytesWritten()};
}

}  // namespace veilbrook::PostgresStreamEngine
