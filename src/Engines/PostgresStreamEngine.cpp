#include "Engines/PostgresStreamEngine.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engines/BufferedFileWriter.h"
#include "Engines/InputFileSize.h"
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

class DumpScrubber {
public:
    DumpScrubber(const RuleMap& rules, const DeterministicScrubber& scrubber, BufferedFileWriter& writer)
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
            copyRules_.clear();
            copyActive_ = false;
            return;
        case Event::insertStatement: writeStatement(); return;
        case Event::misplacedData: writeMisplaced(); return;
        }
    }

    // At the end of the input; throws when it stops inside table data.
    void finishInput() {
        switch (reader_.finish()) {
        case Event::insertStatement: writeStatement(); return;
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
        copyRules_.clear();
        copyActive_ = false;
        const ColumnRules* rules = rulesOf(reader_.copyTable());
        if (rules == nullptr) return;
        const CopyHeader& header = reader_.block().header();
        if (header.columns.empty()) reader_.failRecord("the COPY names no columns, so its ruled columns cannot be found");
        copyFields_ = header.columns.size();
        for (const std::string& column : header.columns) {
            const ColumnRule* rule = ruleNamed(*rules, utf8::sanitized(column));
            copyRules_.push_back(rule);
            copyActive_ = copyActive_ || rule != nullptr;
        }
    }

    void writeRecord() {
        ++rows_;
        const std::string_view record = reader_.text();
        if (!copyActive_) {
            // Rows of a table without rules are copied unsplit: the inspection has checked their
            // fields, and a block that runs on into a ruled table's data fails below.
            failIfRuledStatement(record);
            writer_.write(record);
            return;
        }
        rewritten_.clear();
        const CopyDataBlock& block = reader_.block();
        if (block.isCSV()) {
            const auto [changed, problem] = block.scrubRecord(record, copyRules_, scrubber_, rewritten_);
            if (problem) reader_.failRecord(*problem);
            changedCells_ += changed;
        } else {
            const CopyRecordScrub result =
                scrubCopyTextLine(record, block.header().options, copyRules_, scrubber_, rewritten_);
            if (result.fieldCount != copyFields_) reader_.failRecord(*block.problem(record));
            changedCells_ += result.changedCells;
        }
        writer_.write(rewritten_);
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

    void writeStatement() {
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
        rewritten_.clear();
        const SQLInsertParser::RebuildCounts counts =
            rewriteNamingTheData(utf8::ValidText(parsed->table).view(), reader_.statementLine(), [&] {
                return SQLInsertParser::rebuildInsertLine(*parsed, insertRules_, scrubber_, Dialect::postgres,
                                                          rewritten_);
            });
        rows_ += counts.tupleCount;
        changedCells_ += counts.changedCount;
        writer_.write(rewritten_);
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
    BufferedFileWriter& writer_;
    PostgresDumpReader reader_;

    bool copyActive_ = false;
    std::vector<const ColumnRule*> copyRules_;
    std::size_t copyFields_ = 0;
    std::vector<const ColumnRule*> insertRules_;
    const ColumnRules* insertTableRules_ = nullptr;
    StatementShape shape_;
    std::string rewritten_;
    std::string qualified_;

    std::int64_t rows_ = 0;
    std::int64_t changedCells_ = 0;
};

void inspectStatement(const PostgresDumpReader& dump, InspectionTables& tables) {
    failOnBrokenStatement(dump);
    if (const SQLInsertParser::ParsedInsert* parsed = readableInsert(dump.gatherer())) {
        tables.addInsert(dump, *parsed);
    } else {
        tables.addUnreadable(dump, statementTable(dump.gatherer()));
    }
}

}  // namespace

DumpInspectionResult inspect(const std::filesystem::path& url) {
    const double startTime = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(url);
    StreamingLineReader reader(url, StreamingLineReader::defaultChunkSize);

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
        throwIfCancelled(stopToken, writer);
        reporter.reportIfDue(reader.bytesRead(), dump.rows(), dump.label());
    }

    writer.close();
    reporter.reportComplete(dump.rows());
    return {.rowsProcessed = dump.rows(), .cellsScrubbed = dump.changedCells(), .outputBytes = writer.bytesWritten()};
}

}  // namespace veilbrook::PostgresStreamEngine
