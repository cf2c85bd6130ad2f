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
#include "Engines/ByteScan.h"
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
// `dump` answers for the dump's names where the statement stands (the reader, or what it looked up).
template <typename DumpNames>
std::vector<std::string> insertColumnNames(const SQLInsertParser::ParsedInsert& parsed, const DumpNames& dump) {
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
void failOnBrokenStatement(const InsertStatementGatherer& gatherer, std::int64_t statementLine) {
    const InsertStatementGatherer::Problem problem = gatherer.problem();
    if (problem != InsertStatementGatherer::Problem::endsInsideStatement &&
        problem != InsertStatementGatherer::Problem::malformed) {
        return;
    }
    const std::optional<std::string> table = statementTable(gatherer);
    const std::string_view shown = table ? std::string_view(*table) : unknownTable;
    if (problem == InsertStatementGatherer::Problem::endsInsideStatement) {
        throw VeilbrookError::dumpEndsInsideData(shown, statementLine);
    }
    throw VeilbrookError::unreadableData(shown, statementLine, describeStatementProblem(problem));
}

void failOnBrokenStatement(const PostgresDumpReader& dump) { failOnBrokenStatement(dump.gatherer(), dump.statementLine()); }

// The statement's parse when every value it holds can be placed in its column: the keyword
// VALUES stands in code (not in a dollar-quoted string the parser does not know), every tuple
// has as many values as the column list names (or as the first tuple, without a list), and no
// value is a dollar-quoted string. Otherwise null, so that it counts as a statement that could
// not be parsed.
const SQLInsertParser::ParsedInsert* readableInsert(const SQLInsertParser::ParsedInsert* parsed) {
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

const SQLInsertParser::ParsedInsert* readableInsert(const InsertStatementGatherer& gatherer) {
    return readableInsert(gatherer.parsedInsert());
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

// The tables as the inspection builds them from the dump's data in input order. Its methods take
// the dump's names where the data stands: the reader itself, or what was looked up there.
class InspectionTables {
public:
    template <typename DumpNames>
    TableBuilder& builder(const DumpNames& dump, const std::string& name) {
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

    template <typename DumpNames>
    void addInsert(const DumpNames& dump, const SQLInsertParser::ParsedInsert& parsed) {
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
    template <typename DumpNames>
    void addUnreadable(const DumpNames& dump, const std::optional<std::string>& table) {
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

// Thrown where the threads' reading of a statement parts from the one-thread reading, which the
// parser's design rules out: the inspection then reads the dump again on one thread, a scrub fails.
struct ReadingDiverged : std::logic_error {
    ReadingDiverged() : std::logic_error("a statement read on a worker thread did not read as on one thread") {}
};

// The dump's names for one table where its data stands, looked up by the reader so that a later
// CREATE TABLE or \connect does not change them for the threads that read the data.
class TableNames {
public:
    TableNames(const PostgresDumpReader& dump, std::string table)
        : database_(dump.database()),
          table_(std::move(table)),
          defined_(dump.definedColumns(table_)),
          declared_(dump.declaredColumns(table_)) {}

    const std::string& database() const noexcept { return database_; }
    const std::string& table() const noexcept { return table_; }
    const std::vector<std::string>& definedColumns(std::string_view table) const {
        if (table != table_) throw ReadingDiverged{};
        return defined_;
    }
    const std::vector<CreateTableColumn>& declaredColumns(std::string_view table) const {
        if (table != table_) throw ReadingDiverged{};
        return declared_;
    }

private:
    std::string database_;
    std::string table_;  // valid UTF-8
    std::vector<std::string> defined_;
    std::vector<CreateTableColumn> declared_;
};

// The last table looked up, kept while the reader's names stay as they were: a run of statements
// of one table costs one lookup.
class TableNamesCache {
public:
    // Handed out by reference: a statement costs no reference count unless its batch keeps one.
    const std::shared_ptr<const TableNames>& of(const PostgresDumpReader& dump, std::string_view table) {
        if (!last_ || version_ != dump.namesVersion() || table != table_) {
            table_.assign(table);
            version_ = dump.namesVersion();
            last_ = std::make_shared<const TableNames>(dump, utf8::sanitized(table));
            reading_ = 0;
        }
        return last_;
    }
    // The names of the deferred statement's table (of no table when it names none).
    const std::shared_ptr<const TableNames>& ofDeferred(const PostgresDumpReader& dump) {
        const PostgresDumpReader::DeferredTarget& target = dump.deferredTarget();
        if (!last_ || reading_ != target.reading || version_ != dump.namesVersion()) {
            of(dump, target.isNamed ? std::string_view(target.table) : std::string_view());
            reading_ = target.reading;
        }
        return last_;
    }

private:
    std::shared_ptr<const TableNames> last_;
    std::string table_;
    std::uint64_t version_ = 0;
    // The deferred target reading `last_` was looked up for, 0 for none.
    std::uint64_t reading_ = 0;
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

// The active rules of a table in `database`: a dump of several databases names its tables
// database.schema.table, a dump of one its tables alone. `scratch` holds the qualified name.
const ColumnRules* rulesOfTable(const RuleMap& rules, std::string_view database, std::string_view table,
                                std::string& scratch) {
    if (!database.empty()) {
        scratch = qualifiedTableName(database, table);
        if (const auto found = rules.find(scratch); found != rules.end()) return &found->second;
    }
    const auto found = rules.find(table);
    return found == rules.end() ? nullptr : &found->second;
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
    // Every statement is read where it stands.
    static constexpr bool defersStatements = false;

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
        if constexpr (Sink::defersStatements) reader_.deferSingleLineStatements();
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

    // Rows of a text-format block without rules go out as they came: a caller may take a run of
    // plain rows at once, as long as none starts like a statement (see failIfRuledStatement),
    // and count them here.
    bool copiesPlainRows() const noexcept { return reader_.isInPlainRows() && !copyBlock_; }
    static bool startsLikeDataStatement(std::string_view record) noexcept {
        std::size_t start = 0;
        while (start < record.size() && (record[start] == ' ' || record[start] == '\t')) ++start;
        const char first = start < record.size() ? record[start] : '\0';
        return first == 'C' || first == 'c' || first == 'I' || first == 'i';
    }
    void skipCopiedRows(std::int64_t count) noexcept {
        reader_.skipPlainRows(count);
        rows_ += count;
    }
    std::int64_t rows() const noexcept { return rows_; }
    std::int64_t changedCells() const noexcept { return changedCells_; }

private:
    // The active rules of a table in the current database: a dump of several databases names
    // its tables database.schema.table, a dump of one its tables alone.
    const ColumnRules* rulesOf(std::string_view table) {
        return rulesOfTable(rules_, reader_.database(), table, qualified_);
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
        if (!startsLikeDataStatement(record)) return;
        record.remove_prefix(record.find_first_not_of(" \t"));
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
        if constexpr (Sink::defersStatements) {
            if (reader_.isStatementDeferred()) {
                writer_.writeDeferredStatement(reader_.text(), names_.ofDeferred(reader_), reader_.statementLine());
                return;
            }
        }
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
    TableNamesCache names_;

    std::int64_t rows_ = 0;
    std::int64_t changedCells_ = 0;
};

// MARK: Scrub on several threads

// Keeps `item` in `held` unless it is the last one held already (consecutive rows and statements
// mostly share their block or table); returns its index there.
template <typename T>
std::size_t holdOncePerRun(std::vector<std::shared_ptr<const T>>& held, const std::shared_ptr<const T>& item) {
    if (held.empty() || held.back() != item) held.push_back(item);
    return held.size() - 1;
}

// A ruled COPY row or INSERT statement within a batch, for a worker to rewrite.
// One per ruled COPY row, so kept small: indexes within a batch of a megabyte fit 32 bits.
struct RuledPiece {
    std::size_t begin = 0;  // in DumpBatch::input
    std::size_t end = 0;
    // A row's line, or a statement's first line.
    std::int64_t line = 0;
    bool isStatement = false;
    // A one-line statement the reader left unread, for the worker to read as the reader would
    // have, with the names where it stands in DumpBatch::names.
    bool isDeferred = false;
    // A statement: how the reader parsed it, and its rules in DumpBatch::positionRules.
    bool spansLines = false;
    std::uint32_t firstRule = 0;
    std::uint32_t ruleCount = 0;
    // A row: its block in DumpBatch::blocks.
    std::uint32_t block = 0;
    std::uint32_t names = 0;
    // The polling points before its rewrite, which come first in a one-thread scrub.
    std::uint32_t pollsBefore = 0;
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
    std::vector<std::shared_ptr<const TableNames>> names;
    std::vector<const ColumnRule*> positionRules;
    std::vector<PollingPoint> polls;
    std::optional<BatchFailure> readFailure;
    // Filled by a worker.
    std::string output;
    std::int64_t rewrittenCells = 0;
    // The rows of deferred statements, by the number of polling points before them.
    std::vector<std::int64_t> deferredRowsByPolls;
    std::optional<BatchFailure> rewriteFailure;

    // A rewrite fails on a row the reader took before its own failure.
    const std::optional<BatchFailure>& firstFailure() const { return rewriteFailure ? rewriteFailure : readFailure; }
};

// Hands the ruled rows of the batch being filled over for a worker.
class BatchSink {
public:
    static constexpr bool defersStatements = true;

    void start(DumpBatch& batch) { batch_ = &batch; }
    void writeDeferredStatement(std::string_view text, const std::shared_ptr<const TableNames>& names, std::int64_t line) {
        const std::size_t held = holdOncePerRun(batch_->names, names);
        const std::size_t begin = batch_->input.size();
        batch_->input.append(text);
        batch_->ruled.push_back({.begin = begin,
                                 .end = batch_->input.size(),
                                 .line = line,
                                 .isStatement = true,
                                 .isDeferred = true,
                                 .names = index(held),
                                 .pollsBefore = index(batch_->polls.size())});
    }
    void write(std::string_view text) { batch_->input.append(text); }
    std::int64_t writeRuledRecord(std::string_view record, const std::shared_ptr<const RuledCopyBlock>& block,
                                  std::int64_t line) {
        const std::size_t held = holdOncePerRun(batch_->blocks, block);
        const std::size_t begin = batch_->input.size();
        batch_->input.append(record);
        batch_->ruled.push_back({.begin = begin,
                                 .end = batch_->input.size(),
                                 .line = line,
                                 .block = index(held),
                                 .pollsBefore = index(batch_->polls.size())});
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
                                 .line = line,
                                 .isStatement = true,
                                 .spansLines = spansLines,
                                 .firstRule = index(firstRule),
                                 .ruleCount = index(rules.size()),
                                 .pollsBefore = index(batch_->polls.size())});
        return 0;  // counted by the worker
    }

private:
    static std::uint32_t index(std::size_t value) noexcept { return static_cast<std::uint32_t>(value); }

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
        batch.names.clear();
        batch.positionRules.clear();
        batch.polls.clear();
        batch.readFailure.reset();
        sink_.start(batch);
        try {
            while (batch.input.size() < LineBatchReader::defaultBatchBytes) {
                if (dump_.copiesPlainRows() && copyPlainRows(batch)) continue;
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

private:
    // Copies the buffered rows of a block without rules at once, with the polling points among
    // them; false when the next line is to be processed alone.
    bool copyPlainRows(DumpBatch& batch) {
        const std::string_view lines = lines_.bufferedLines();
        const std::size_t room = LineBatchReader::defaultBatchBytes - batch.input.size();
        std::size_t taken = 0;
        std::int64_t count = 0;
        while (taken < lines.size() && taken < room) {
            const std::size_t end = findByte(lines, taken, '\n') + 1;
            const std::string_view line = lines.substr(taken, end - taken);
            if (!PostgresDumpReader::isPlainRow(line) || DumpScrubber<BatchSink>::startsLikeDataStatement(line)) break;
            taken = end;
            if ((lineCount_ + ++count) % linesPerBatch == 0) {
                batch.polls.push_back({.bytesRead = lines_.bytesRead() + static_cast<std::int64_t>(taken),
                                       .rows = dump_.rows() + count,
                                       .label = std::string(dump_.label())});
            }
        }
        if (count == 0) return false;
        batch.input.append(lines.substr(0, taken));
        lines_.skipBufferedLines(taken);
        dump_.skipCopiedRows(count);
        lineCount_ += count;
        return true;
    }

public:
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
    DumpBatchRewriter(const DeterministicScrubber& scrubber, const RuleMap& rules) : scrubber_(scrubber), rules_(rules) {
        gatherer_.setCopiedTableTest(
            [this](std::string_view table) { return rulesOf(utf8::ValidText(table).view()) == nullptr; });
    }

    void rewrite(DumpBatch& batch) {
        batch.rewrittenCells = 0;
        batch.rewriteFailure.reset();
        batch.deferredRowsByPolls.assign(batch.polls.size() + 1, 0);
        // A batch without ruled data is written as it was read.
        if (batch.ruled.empty()) return;
        resetBatchBuffer(batch.output, batch.input.size() + batch.input.size() / 4);
        const std::string_view input = batch.input;
        std::size_t copiedUpTo = 0;
        for (const RuledPiece& piece : batch.ruled) {
            batch.output.append(input.substr(copiedUpTo, piece.begin - copiedUpTo));
            const std::string_view text = input.substr(piece.begin, piece.end - piece.begin);
            try {
                batch.rewrittenCells += piece.isDeferred ? rewriteDeferred(batch, piece, text)
                                        : piece.isStatement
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

    // What the one-thread scrub does with the statement (DumpScrubber::writeStatement), read by
    // a gatherer of this worker's own that copies the statements of tables without rules.
    std::int64_t rewriteDeferred(DumpBatch& batch, const RuledPiece& piece, std::string_view text) {
        names_ = batch.names[piece.names];
        if (gatherer_.feed(text) != InsertStatementGatherer::Status::complete) throw ReadingDiverged{};
        failOnBrokenStatement(gatherer_, piece.line);
        if (gatherer_.isCopiedThrough()) {
            batch.output.append(text);
            return 0;
        }
        const SQLInsertParser::ParsedInsert* parsed = readableInsert(gatherer_);
        if (parsed == nullptr) {
            // Passed on only when the statement surely belongs to a table without rules.
            const std::optional<std::string> table = statementTable(gatherer_);
            if (!table || rulesOf(*table) != nullptr) {
                throw VeilbrookError::unreadableData(table ? std::string_view(*table) : unknownTable, piece.line,
                                                     unreadableReason(gatherer_));
            }
            batch.output.append(text);
            return 0;
        }
        const ColumnRules* tableRules = rulesOf(utf8::ValidText(parsed->table).view());
        if (tableRules == nullptr) {
            batch.output.append(text);
            return 0;
        }
        // The names change with the database and with every CREATE TABLE.
        if (tableRules != shapeRules_ || names_ != shapeNames_ || parsed->columns != shapeColumns_ ||
            (!parsed->columns && parsed->tuples.front().valueCount != shapeValueCount_)) {
            shapeRules_ = tableRules;
            shapeNames_ = names_;
            shapeColumns_ = parsed->columns;
            shapeValueCount_ = parsed->tuples.front().valueCount;
            positionRules_.clear();
            for (const std::string& column : insertColumnNames(*parsed, *names_)) {
                positionRules_.push_back(ruleNamed(*tableRules, column));
            }
        }
        batch.deferredRowsByPolls[piece.pollsBefore] += static_cast<std::int64_t>(parsed->rowCount());
        return rewriteNamingTheData(utf8::ValidText(parsed->table).view(), piece.line, [&] {
                   return SQLInsertParser::rebuildInsertLine(*parsed, positionRules_, scrubber_, Dialect::postgres,
                                                             batch.output);
               }).changedCount;
    }

    const ColumnRules* rulesOf(std::string_view table) {
        return rulesOfTable(rules_, names_->database(), table, qualified_);
    }

    DeterministicScrubber scrubber_;
    SQLInsertParser::ParsedInsert parsed_;
    const RuleMap& rules_;
    InsertStatementGatherer gatherer_{Dialect::postgres};
    std::shared_ptr<const TableNames> names_;
    std::string qualified_;
    // The rules by value position of the last statement's table and columns.
    const ColumnRules* shapeRules_ = nullptr;
    std::shared_ptr<const TableNames> shapeNames_;
    std::optional<std::vector<std::string>> shapeColumns_;
    std::size_t shapeValueCount_ = 0;
    std::vector<const ColumnRule*> positionRules_;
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
    std::int64_t deferredRows = 0;

    // The writer polls and reports where the one-thread scrub would, and meets a batch's error
    // after the polling points before it, so a cancellation and an error win as they would there.
    const ParallelBatchPipeline::Stages<DumpBatch> stages{
        .read = [&](DumpBatch& batch) { return cutter.fill(batch); },
        .makeTransform =
            [&scrubber, &rules] {
                return [worker = std::make_shared<DumpBatchRewriter>(scrubber, rules)](DumpBatch& batch) {
                    worker->rewrite(batch);
                };
            },
        .write =
            [&](DumpBatch& batch) {
                const std::optional<BatchFailure>& failure = batch.firstFailure();
                // The reader counts every row but those of the statements it deferred.
                const auto addDeferredRows = [&](std::size_t polls) {
                    if (polls < batch.deferredRowsByPolls.size()) deferredRows += batch.deferredRowsByPolls[polls];
                };
                for (std::size_t poll = 0; poll < batch.polls.size(); ++poll) {
                    if (failure && failure->pollsBefore == poll) std::rethrow_exception(failure->error);
                    addDeferredRows(poll);
                    throwIfCancelled(stopToken, writer);
                    const PollingPoint& point = batch.polls[poll];
                    reporter.reportIfDue(point.bytesRead, point.rows + deferredRows, point.label);
                }
                if (failure) std::rethrow_exception(failure->error);
                addDeferredRows(batch.polls.size());
                writer.write(batch.ruled.empty() ? batch.input : batch.output);
                cellsScrubbed += batch.rewrittenCells;
            },
        .weigh = [](const DumpBatch& batch) { return 2 * batch.input.size(); },
    };
    // A failure leaves no output: the writer removes its partial file as the error unwinds.
    ParallelBatchPipeline::run(stages, {.threads = threads}, {});
    throwIfCancelled(stopToken, writer);
    const std::int64_t rows = cutter.rows() + deferredRows;
    reporter.reportIfDue(cutter.bytesRead(), rows, cutter.label());

    writer.close();
    reporter.reportComplete(rows);
    return {.rowsProcessed = rows, .cellsScrubbed = cellsScrubbed, .outputBytes = writer.bytesWritten()};
}

void inspectStatement(const PostgresDumpReader& dump, InspectionTables& tables) {
    failOnBrokenStatement(dump);
    if (const SQLInsertParser::ParsedInsert* parsed = readableInsert(dump.gatherer())) {
        tables.addInsert(dump, *parsed);
    } else {
        tables.addUnreadable(dump, statementTable(dump.gatherer()));
    }
}

// MARK: Inspection on several threads

// Smaller than a scrub's batches: the inspection keeps nothing of them, and what its batches in
// flight held stays with the process's allocator while the scrub runs after it.
constexpr std::size_t inspectionBatchBytes = 256 * 1024;

// A COPY record in an inspection batch: where it ends in InspectionBatch::input (it starts where
// the record before it in its run ends), and its last line.
struct CopyRecordEnd {
    std::size_t end = 0;
    std::int64_t line = 0;
};

// A piece of table data in an inspection batch, in input order.
struct InspectionItem {
    enum class Kind { copyStart, copyRecords, copyEnd, statement, unreadable };
    Kind kind = Kind::copyRecords;
    // A statement's text in InspectionBatch::input, or the records' from the first's start.
    std::size_t begin = 0;
    std::size_t end = 0;
    // Records: their range in InspectionBatch::records.
    std::size_t firstRecord = 0;
    std::size_t endRecord = 0;
    // A statement's first line.
    std::int64_t line = 0;
    // A statement: the rows the reader counted, and how the gatherer read it. A deferred one is
    // one line that a worker's gatherer reads (and the worker counts).
    std::int64_t rows = 0;
    bool spansLines = false;
    bool deferred = false;
    // The block's, statement's or unreadable data's table (null: none can be read), held by
    // InspectionBatch::names.
    const TableNames* names = nullptr;
    std::shared_ptr<const CopyDataBlock> block;  // copyStart
};

// Consecutive readable statements of one table and column list, or one statement that parses
// but cannot be read (readable false).
struct StatementRun {
    std::size_t firstItem = 0;
    std::size_t endItem = 0;
    bool readable = true;
    std::vector<std::string> columns;
    std::int64_t rows = 0;
};

struct InspectionBatch {
    // Filled by the reader.
    std::string input;
    std::vector<InspectionItem> items;
    std::vector<CopyRecordEnd> records;
    // The names the items point at, each once per run of items that share it.
    std::vector<std::shared_ptr<const TableNames>> names;
    // The block the batch starts inside, if any, and its table.
    std::shared_ptr<const CopyDataBlock> openBlock;
    std::shared_ptr<const TableNames> openBlockNames;
    std::optional<std::exception_ptr> readFailure;
    // Filled by a worker.
    std::vector<StatementRun> runs;
    std::optional<std::pair<std::size_t, std::exception_ptr>> itemFailure;
    bool diverged = false;

    std::string_view text(const InspectionItem& item) const {
        return std::string_view(input).substr(item.begin, item.end - item.begin);
    }
    // Calls `visit(record, line)` for each record of a copyRecords item, in order.
    template <typename Visit>
    void forEachRecord(const InspectionItem& item, Visit&& visit) const {
        std::size_t begin = item.begin;
        for (std::size_t index = item.firstRecord; index < item.endRecord; ++index) {
            const CopyRecordEnd& record = records[index];
            visit(std::string_view(input).substr(begin, record.end - begin), record.line);
            begin = record.end;
        }
    }
};

// The reader's side: follows the dump line by line as the one-thread inspection does, with every
// statement's tuples counted rather than parsed, and hands its records and statements on.
class InspectionBatchCutter {
public:
    explicit InspectionBatchCutter(const std::filesystem::path& path)
        : lines_(path, StreamingLineReader::defaultChunkSize) {
        dump_.deferSingleLineStatements();
        dump_.setCopiedTableTest([this](std::string_view table) {
            countedTable_.assign(table);
            return true;
        });
    }

    bool fill(InspectionBatch& batch) {
        if (ended_) return false;
        resetBatchBuffer(batch.input, inspectionBatchBytes + inspectionBatchBytes / 4);
        batch.items.clear();
        batch.records.clear();
        batch.names.clear();
        batch.openBlock = block_;
        batch.openBlockNames = blockNames_;
        batch.readFailure.reset();
        try {
            while (batch.input.size() < inspectionBatchBytes) {
                if (dump_.isInPlainRows() && addPlainRows(batch)) continue;
                const std::optional<std::string_view> line = lines_.nextLine();
                if (!line) {
                    ended_ = true;
                    if (dump_.finish() == Event::insertStatement) addStatement(batch, true);
                    break;
                }
                addEvent(batch, dump_.feed(*line));
            }
        } catch (...) {
            batch.readFailure = std::current_exception();
            ended_ = true;
        }
        return !batch.items.empty() || batch.readFailure;
    }

private:
    void addEvent(InspectionBatch& batch, Event event) {
        switch (event) {
        case Event::copyStart:
            block_ = std::make_shared<const CopyDataBlock>(dump_.block());
            blockNames_ = names_.of(dump_, dump_.copyTable());
            batch.items.push_back(
                {.kind = InspectionItem::Kind::copyStart, .names = hold(batch, blockNames_), .block = block_});
            return;
        case Event::copyRecord: {
            // Consecutive records make one item.
            if (batch.items.empty() || batch.items.back().kind != InspectionItem::Kind::copyRecords) {
                batch.items.push_back({.kind = InspectionItem::Kind::copyRecords,
                                       .begin = batch.input.size(),
                                       .firstRecord = batch.records.size()});
            }
            batch.input.append(dump_.text());
            batch.records.push_back({.end = batch.input.size(), .line = dump_.lineNumber()});
            batch.items.back().endRecord = batch.records.size();
            return;
        }
        case Event::copyEnd:
            block_.reset();
            blockNames_.reset();
            batch.items.push_back({.kind = InspectionItem::Kind::copyEnd});
            return;
        case Event::insertStatement: addStatement(batch, false); return;
        case Event::misplacedData: addUnreadable(batch, dump_.misplacedTable()); return;
        case Event::passThrough:
        case Event::pending: return;
        }
    }

    // Takes the buffered rows of a text-format block at once; false when the next line is to be
    // fed alone.
    bool addPlainRows(InspectionBatch& batch) {
        const std::string_view lines = lines_.bufferedLines();
        const std::size_t room = inspectionBatchBytes - batch.input.size();
        const std::size_t inputStart = batch.input.size();
        const std::size_t firstRecord = batch.records.size();
        std::int64_t line = dump_.lineNumber();
        std::size_t taken = 0;
        while (taken < lines.size() && taken < room) {
            const std::size_t end = findByte(lines, taken, '\n') + 1;
            if (!PostgresDumpReader::isPlainRow(lines.substr(taken, end - taken))) break;
            batch.records.push_back({.end = inputStart + end, .line = ++line});
            taken = end;
        }
        if (taken == 0) return false;
        if (batch.items.empty() || batch.items.back().kind != InspectionItem::Kind::copyRecords) {
            batch.items.push_back(
                {.kind = InspectionItem::Kind::copyRecords, .begin = inputStart, .firstRecord = firstRecord});
        }
        batch.items.back().endRecord = batch.records.size();
        batch.input.append(lines.substr(0, taken));
        lines_.skipBufferedLines(taken);
        dump_.skipPlainRows(line - dump_.lineNumber());
        return true;
    }

    // `atEnd`: completed by the end of the input, which reads it as gathered from several lines.
    void addStatement(InspectionBatch& batch, bool atEnd) {
        if (dump_.isStatementDeferred()) {
            addStatementText(batch, {.deferred = true,
                                     .names = dump_.deferredTarget().isNamed ? hold(batch, names_.ofDeferred(dump_))
                                                                             : nullptr});
            return;
        }
        failOnBrokenStatement(dump_);
        const InsertStatementGatherer& gatherer = dump_.gatherer();
        if (!gatherer.isCopiedThrough() && gatherer.parsedInsert() == nullptr) {
            // The one-thread inspection finds no parse either: the table is listed unread.
            addUnreadable(batch, gatherer.targetTable());
            return;
        }
        // A name running on past the statement's first line is parsed by the reader, not counted.
        const std::string_view table =
            gatherer.isCopiedThrough() ? std::string_view(countedTable_) : std::string_view(gatherer.parsedInsert()->table);
        const std::int64_t rows = gatherer.isCopiedThrough() ? gatherer.copiedRowCount()
                                                             : static_cast<std::int64_t>(gatherer.parsedInsert()->rowCount());
        addStatementText(batch,
                         {.rows = rows, .spansLines = atEnd || gatherer.lineCount() > 1, .names = hold(batch, names_.of(dump_, table))});
    }

    // Adds the statement just completed with its text and first line.
    void addStatementText(InspectionBatch& batch, InspectionItem item) {
        item.kind = InspectionItem::Kind::statement;
        item.begin = batch.input.size();
        batch.input.append(dump_.text());
        item.end = batch.input.size();
        item.line = dump_.statementLine();
        batch.items.push_back(std::move(item));
    }

    void addUnreadable(InspectionBatch& batch, const std::optional<std::string>& table) {
        batch.items.push_back(
            {.kind = InspectionItem::Kind::unreadable, .names = table ? hold(batch, names_.of(dump_, *table)) : nullptr});
    }

    static const TableNames* hold(InspectionBatch& batch, const std::shared_ptr<const TableNames>& names) {
        return batch.names[holdOncePerRun(batch.names, names)].get();
    }

    StreamingLineReader lines_;
    PostgresDumpReader dump_;
    TableNamesCache names_;
    std::string countedTable_;
    std::shared_ptr<const CopyDataBlock> block_;
    std::shared_ptr<const TableNames> blockNames_;
    bool ended_ = false;
};

// A worker's side: checks every record against its block and parses every statement, grouping
// the statements into runs that the writer adds at once.
class InspectionBatchChecker {
public:
    void check(InspectionBatch& batch) {
        batch.runs.clear();
        batch.itemFailure.reset();
        batch.diverged = false;
        const CopyDataBlock* block = batch.openBlock.get();
        const TableNames* blockNames = batch.openBlockNames.get();
        bool runOpen = false;
        std::size_t index = 0;
        try {
            for (; index < batch.items.size(); ++index) {
                const InspectionItem& item = batch.items[index];
                if (item.kind == InspectionItem::Kind::statement) {
                    checkStatement(batch, index, runOpen);
                    continue;
                }
                runOpen = false;
                if (item.kind == InspectionItem::Kind::copyStart) {
                    block = item.block.get();
                    blockNames = item.names;
                } else if (item.kind == InspectionItem::Kind::copyRecords) {
                    batch.forEachRecord(item, [&](std::string_view record, std::int64_t line) {
                        if (const std::optional<std::string> problem = block->problem(record)) {
                            throw VeilbrookError::unreadableData(blockNames->table(), line, *problem);
                        }
                    });
                }
            }
        } catch (const ReadingDiverged&) {
            batch.diverged = true;
        } catch (...) {
            batch.itemFailure.emplace(index, std::current_exception());
        }
    }

private:
    // The statement as the one-thread inspection reads it: a deferred one through a gatherer
    // of its own, a gathered one through a parse that must agree with the reader's count.
    const SQLInsertParser::ParsedInsert* readStatement(InspectionItem& item, std::string_view text) {
        if (item.deferred) {
            if (gatherer_.feed(text) != InsertStatementGatherer::Status::complete) throw ReadingDiverged{};
            failOnBrokenStatement(gatherer_, item.line);
            const SQLInsertParser::ParsedInsert* parsed = readableInsert(gatherer_);
            if (parsed != nullptr) item.rows = static_cast<std::int64_t>(parsed->rowCount());
            return parsed;
        }
        const bool parsed = item.spansLines ? SQLInsertParser::parseInsertStatement(text, Dialect::postgres, parsed_)
                                            : SQLInsertParser::parseInsertLine(text, Dialect::postgres, parsed_);
        if (!parsed || !SQLInsertParser::isWellFormed(parsed_, Dialect::postgres) ||
            static_cast<std::int64_t>(parsed_.rowCount()) != item.rows) {
            throw ReadingDiverged{};
        }
        return readableInsert(&parsed_);
    }

    void checkStatement(InspectionBatch& batch, std::size_t index, bool& runOpen) {
        InspectionItem& item = batch.items[index];
        const SQLInsertParser::ParsedInsert* parsed = readStatement(item, batch.text(item));
        // A statement written as the one before it, with the same names, goes on its run.
        if (runOpen && parsed != nullptr && item.names == batch.items[index - 1].names &&
            parsed->table == lastTable_ && parsed->columns == lastColumns_ &&
            (parsed->columns || parsed->tuples.front().valueCount == lastValueCount_)) {
            StatementRun& run = batch.runs.back();
            run.endItem = index + 1;
            run.rows += item.rows;
            return;
        }
        if (parsed != nullptr) {
            lastTable_ = parsed->table;
            lastColumns_ = parsed->columns;
            lastValueCount_ = parsed->tuples.front().valueCount;
        }
        // The reader looked its names up for the table the statement's own reading names.
        const std::optional<std::string> table =
            parsed != nullptr ? std::optional<std::string>(utf8::ValidText(parsed->table).view())
            : item.deferred   ? statementTable(gatherer_)
                              : std::optional<std::string>(utf8::sanitized(parsed_.table));
        if (table.has_value() != (item.names != nullptr) || (table && *table != item.names->table())) {
            throw ReadingDiverged{};
        }
        if (parsed == nullptr) {
            batch.runs.push_back({.firstItem = index, .endItem = index + 1, .readable = false});
            runOpen = false;
            return;
        }
        std::vector<std::string> columns = insertColumnNames(*parsed, *item.names);
        if (runOpen) {
            StatementRun& run = batch.runs.back();
            const TableNames& runNames = *batch.items[run.firstItem].names;
            if (run.columns == columns && runNames.table() == item.names->table() &&
                runNames.database() == item.names->database()) {
                run.endItem = index + 1;
                run.rows += item.rows;
                return;
            }
        }
        batch.runs.push_back({.firstItem = index, .endItem = index + 1, .columns = std::move(columns), .rows = item.rows});
        runOpen = true;
    }

    SQLInsertParser::ParsedInsert parsed_;
    InsertStatementGatherer gatherer_{Dialect::postgres};
    // How the last statement of the open run was written.
    std::string lastTable_;
    std::optional<std::vector<std::string>> lastColumns_;
    std::size_t lastValueCount_ = 0;
};

// The calling thread's side: adds the batches' data to the tables in input order, exactly as
// the one-thread inspection does; sample rows are read here, from the first rows of each table.
class InspectionBatchAdder {
public:
    explicit InspectionBatchAdder(InspectionTables& tables) : tables_(tables) {}

    void add(const InspectionBatch& batch) {
        if (batch.diverged) throw ReadingDiverged{};
        std::size_t nextRun = 0;
        for (std::size_t index = 0; index < batch.items.size(); ++index) {
            if (batch.itemFailure && batch.itemFailure->first == index) std::rethrow_exception(batch.itemFailure->second);
            const InspectionItem& item = batch.items[index];
            switch (item.kind) {
            case InspectionItem::Kind::copyStart: startBlock(item); break;
            case InspectionItem::Kind::copyRecords:
                if (copyTable_ == nullptr) break;
                copyTable_->rowCount += static_cast<std::int64_t>(item.endRecord - item.firstRecord);
                batch.forEachRecord(item, [&](std::string_view record, std::int64_t) {
                    if (copyTable_->sampleRows.size() < inspectionSampleRows) {
                        copyTable_->addSample(copyPositions_, block_->parseRow(record));
                    }
                });
                break;
            case InspectionItem::Kind::copyEnd:
                copyTable_ = nullptr;
                block_.reset();
                break;
            case InspectionItem::Kind::statement: {
                const StatementRun& run = batch.runs.at(nextRun++);
                addRun(batch, run);
                index = run.endItem - 1;
                break;
            }
            case InspectionItem::Kind::unreadable:
                if (item.names) tables_.addUnreadable(*item.names, std::optional<std::string>(item.names->table()));
                break;
            }
        }
        if (batch.readFailure) std::rethrow_exception(*batch.readFailure);
    }

private:
    void startBlock(const InspectionItem& item) {
        block_ = item.block;
        copyTable_ = nullptr;
        const CopyHeader& header = block_->header();
        // A COPY without a column list gives nothing to name its columns by.
        if (header.columns.empty()) return;
        copyTable_ = &tables_.builder(*item.names, item.names->table());
        std::vector<std::string> columns;
        for (const std::string& column : header.columns) columns.push_back(utf8::sanitized(column));
        copyPositions_ = copyTable_->positionsOf(columns);
        copyTable_->hasCopy = true;
    }

    void addRun(const InspectionBatch& batch, const StatementRun& run) {
        if (!run.readable) {
            if (const TableNames* names = batch.items[run.firstItem].names) {
                tables_.addUnreadable(*names, std::optional<std::string>(names->table()));
            }
            return;
        }
        const TableNames& names = *batch.items[run.firstItem].names;
        TableBuilder& table = tables_.builder(names, names.table());
        std::int64_t rows = run.rows;
        // The statements that still give sample rows are added one by one, as on one thread.
        for (std::size_t index = run.firstItem; index < run.endItem && table.sampleRows.size() < inspectionSampleRows;
             ++index) {
            const InspectionItem& item = batch.items[index];
            const std::string_view text = batch.text(item);
            const bool parsed = item.spansLines
                                    ? SQLInsertParser::parseInsertStatement(text, Dialect::postgres, parsed_)
                                    : SQLInsertParser::parseInsertLine(text, Dialect::postgres, parsed_);
            if (!parsed) throw ReadingDiverged{};
            tables_.forgetStatementShape();
            tables_.addInsert(*item.names, parsed_);
            rows -= item.rows;
        }
        table.positionsOf(run.columns);
        table.hasInsert = true;
        table.rowCount += rows;
    }

    InspectionTables& tables_;
    std::shared_ptr<const CopyDataBlock> block_;
    TableBuilder* copyTable_ = nullptr;
    std::vector<std::size_t> copyPositions_;
    SQLInsertParser::ParsedInsert parsed_;
};

std::vector<TableSchema> inspectOnThreads(const std::filesystem::path& path, std::size_t threads) {
    InspectionBatchCutter cutter(path);
    InspectionTables tables;
    InspectionBatchAdder adder(tables);
    const ParallelBatchPipeline::Stages<InspectionBatch> stages{
        .read = [&](InspectionBatch& batch) { return cutter.fill(batch); },
        .makeTransform =
            [] {
                return [checker = std::make_shared<InspectionBatchChecker>()](InspectionBatch& batch) {
                    checker->check(batch);
                };
            },
        .write = [&](InspectionBatch& batch) { adder.add(batch); },
        .weigh = [](const InspectionBatch& batch) { return batch.input.size(); },
    };
    ParallelBatchPipeline::run(stages, {.threads = threads}, {});
    return tables.schemas();
}

std::vector<TableSchema> inspectOnOneThread(const std::filesystem::path& path) {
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
    return tables.schemas();
}

}  // namespace

DumpInspectionResult inspect(const std::filesystem::path& path, std::size_t threads) {
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(path);
    std::vector<TableSchema> tables;
    if (threads > 1) {
        try {
            tables = inspectOnThreads(path, threads);
        } catch (const ReadingDiverged&) {
            tables = inspectOnOneThread(path);
        }
    } else {
        tables = inspectOnOneThread(path);
    }

    DumpInspectionResult result;
    result.filePath = path;
    result.format = DumpFormat::postgresSQL;
    result.fileSizeBytes = inputSize;
    result.tables = std::move(tables);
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
