#include "Engines/SQLiteStreamEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Engines/InputFileSize.h"
#include "Engines/PIIDetector.h"
#include "Models/VeilbrookError.h"
#include "Platform/AtomicOutputFile.h"
#include "Platform/Clock.h"
#include "Platform/SqliteHandle.h"

namespace veilbrook::SQLiteStreamEngine {

namespace {

constexpr int sampleRowLimit = 50;
constexpr std::size_t keptSampleRowCount = 20;
constexpr int backupPagesPerStep = 256;
constexpr std::size_t batchCapacity = 2000;
// Batch reports stop short of the end; only the final "Complete" report claims all the input.
constexpr double batchProgressCeiling = 0.95;

[[noreturn]] void fail(const std::string& detail) { throw VeilbrookError::sqliteError(detail); }

// MARK: Catalogue and statements

std::vector<std::string> fetchUserTableNames(sqlite3* db) {
    const sqlite::Statement statement = sqlite::prepare(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name;");
    if (!statement) fail(sqlite::errorMessage(db));
    std::vector<std::string> names;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        if (auto name = sqlite::columnText(statement.get(), 0)) names.push_back(std::move(*name));
    }
    return names;
}

std::vector<std::string> fetchColumnNames(sqlite3* db, const std::string& tableName) {
    const sqlite::Statement statement =
        sqlite::prepare(db, "PRAGMA table_info(" + sqlite::quoteIdentifier(tableName) + ");");
    if (!statement) fail(sqlite::errorMessage(db));
    std::vector<std::string> names;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        if (auto name = sqlite::columnText(statement.get(), 1)) names.push_back(std::move(*name));
    }
    return names;
}

// The columns of the table's primary key in key order; empty when it has none or the list
// cannot be read.
std::vector<std::string> fetchPrimaryKeyColumns(sqlite3* db, const std::string& tableName) {
    const sqlite::Statement statement =
        sqlite::prepare(db, "PRAGMA table_info(" + sqlite::quoteIdentifier(tableName) + ");");
    if (!statement) return {};
    std::vector<std::pair<std::int64_t, std::string>> keyed;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const std::int64_t position = sqlite3_column_int64(statement.get(), 5);
        auto name = sqlite::columnText(statement.get(), 1);
        if (position > 0 && name) keyed.emplace_back(position, std::move(*name));
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& entry : keyed) names.push_back(std::move(entry.second));
    return names;
}

std::int64_t fetchRowCount(sqlite3* db, const std::string& escapedTable) {
    const sqlite::Statement statement = sqlite::prepare(db, "SELECT COUNT(*) FROM " + escapedTable + ";");
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return 0;
    return sqlite3_column_int64(statement.get(), 0);
}

std::string joinedQuotedNames(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += sqlite::quoteIdentifier(names[i]);
    }
    return joined;
}

std::vector<SampleRow> fetchSampleRows(sqlite3* db, const std::string& escapedTable,
                                       const std::vector<std::string>& columns, int limit) {
    const sqlite::Statement statement = sqlite::prepare(
        db, "SELECT " + joinedQuotedNames(columns) + " FROM " + escapedTable + " LIMIT " + std::to_string(limit) + ";");
    if (!statement) return {};
    const int columnCount = sqlite3_column_count(statement.get());
    std::vector<SampleRow> rows;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        SampleRow row;
        row.reserve(static_cast<std::size_t>(columnCount));
        for (int i = 0; i < columnCount; ++i) {
            if (sqlite3_column_type(statement.get(), i) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
                continue;
            }
            // A sample shows a value that has no text form as the empty text.
            row.emplace_back(sqlite::columnText(statement.get(), i).value_or(std::string()));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

struct Trigger {
    std::string name;
    std::string sql;
};

std::vector<Trigger> fetchTriggers(sqlite3* db) {
    const sqlite::Statement statement = sqlite::prepare(
        db, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND sql IS NOT NULL ORDER BY rowid;");
    if (!statement) fail(sqlite::errorMessage(db));
    std::vector<Trigger> triggers;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        auto name = sqlite::columnText(statement.get(), 0);
        auto sql = sqlite::columnText(statement.get(), 1);
        if (name && sql) triggers.push_back({std::move(*name), std::move(*sql)});
    }
    return triggers;
}

void execSQL(sqlite3* db, const std::string& sql) {
    if (auto message = sqlite::exec(db, sql)) fail(*message);
}

bool verifyIntegrity(sqlite3* db) {
    const sqlite::Statement statement = sqlite::prepare(db, "PRAGMA integrity_check;");
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return false;
    const auto verdict = sqlite::columnText(statement.get(), 0);
    if (!verdict) return false;
    std::string lowered = *verdict;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return lowered == "ok";
}

// MARK: Values

// One SQLite value exactly as it was stored, or a replacement text. Keys and the values a rule
// left alone are written back in their own storage class, so no REAL is rounded through its
// text form and no BLOB is cut at a zero byte.
struct StoredValue {
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;

    void readExact(sqlite3_stmt* statement, int index, int storageClass) {
        type = storageClass;
        switch (storageClass) {
            case SQLITE_INTEGER: integer = sqlite3_column_int64(statement, index); break;
            case SQLITE_FLOAT: real = sqlite3_column_double(statement, index); break;
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                const void* data = storageClass == SQLITE_TEXT
                                       ? static_cast<const void*>(sqlite3_column_text(statement, index))
                                       : sqlite3_column_blob(statement, index);
                const int size = sqlite3_column_bytes(statement, index);
                bytes.assign(data ? static_cast<const char*>(data) : "", data ? static_cast<std::size_t>(size) : 0);
                break;
            }
            default: type = SQLITE_NULL; break;
        }
    }

    void setText(std::optional<std::string>&& text) {
        if (text) {
            type = SQLITE_TEXT;
            bytes = std::move(*text);
        } else {
            type = SQLITE_NULL;
        }
    }

    int bind(sqlite3_stmt* statement, int position) const {
        switch (type) {
            case SQLITE_INTEGER: return sqlite3_bind_int64(statement, position, integer);
            case SQLITE_FLOAT: return sqlite3_bind_double(statement, position, real);
            case SQLITE_TEXT:
                return sqlite3_bind_text64(statement, position, bytes.data(), bytes.size(),
                                           sqlite::transientDestructor(), SQLITE_UTF8);
            case SQLITE_BLOB:
                return sqlite3_bind_blob64(statement, position, bytes.data(), bytes.size(),
                                           sqlite::transientDestructor());
            default: return sqlite3_bind_null(statement, position);
        }
    }
};

// The text form of a result value, up to its first zero byte; absent for NULL or no text.
std::optional<std::string_view> columnTextView(sqlite3_stmt* statement, int index, int storageClass) {
    if (storageClass == SQLITE_NULL) return std::nullopt;
    const unsigned char* text = sqlite3_column_text(statement, index);
    if (!text) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(text));
}

// MARK: Rewriting one table

// The new values of one changed row and the key that finds it again.
struct RowPatch {
    std::vector<StoredValue> key;     // the rowid, or the primary key's values in key order
    std::vector<StoredValue> values;  // one per active column, in column order
};

// Up to batchCapacity patches whose storage is reused from batch to batch.
class PendingBatch {
public:
    PendingBatch(std::size_t keyCount, std::size_t valueCount) : slots_(batchCapacity) {
        for (RowPatch& slot : slots_) {
            slot.key.resize(keyCount);
            slot.values.resize(valueCount);
        }
    }

    RowPatch& nextSlot() { return slots_[count_]; }
    void commitSlot() { ++count_; }
    bool isFull() const noexcept { return count_ == slots_.size(); }
    bool isEmpty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    const RowPatch& operator[](std::size_t index) const { return slots_[index]; }
    void clear() noexcept { count_ = 0; }

private:
    std::vector<RowPatch> slots_;
    std::size_t count_ = 0;
};

struct ActiveColumn {
    std::string name;
    const ColumnRule* rule;
};

// The prepared statements of one ruled table: the select returns the key columns first, then
// the active columns; the update binds the active values first, then the key.
struct TableStatements {
    sqlite::Statement select;
    sqlite::Statement update;
    std::size_t keyCount = 0;
};

std::string updateSetClause(const std::vector<ActiveColumn>& active) {
    std::string clause;
    for (std::size_t i = 0; i < active.size(); ++i) {
        if (i > 0) clause += ", ";
        clause += sqlite::quoteIdentifier(active[i].name) + " = ?";
    }
    return clause;
}

TableStatements prepareTableStatements(sqlite3* db, const std::string& tableName,
                                       const std::vector<ActiveColumn>& active) {
    const std::string quotedTable = sqlite::quoteIdentifier(tableName);
    std::vector<std::string> activeNames;
    activeNames.reserve(active.size());
    for (const ActiveColumn& column : active) activeNames.push_back(column.name);
    const std::string selected = joinedQuotedNames(activeNames);

    TableStatements statements;
    std::string whereClause;
    // NOT INDEXED keeps the scan on the table itself in rowid order: an index covering a ruled
    // column would be cheaper to read, but each rewrite moves that row's entry, possibly ahead
    // of the scan, which then fakes the fake.
    statements.select =
        sqlite::prepare(db, "SELECT rowid, " + selected + " FROM " + quotedTable + " NOT INDEXED;");
    if (statements.select) {
        statements.keyCount = 1;
        whereClause = " WHERE rowid = ?;";
    } else {
        // A table without rowid is found again through its primary key; passing it over would
        // leave its personal data in an output reported as scrubbed.
        std::string message = sqlite::errorMessage(db);
        const std::vector<std::string> keyColumns = fetchPrimaryKeyColumns(db, tableName);
        if (!keyColumns.empty()) {
            // Ordering by the keys as expressions makes SQLite sort every row before returning
            // the first, so rewriting a ruled key column cannot move a row into the rest of
            // the scan.
            std::string order;
            for (const std::string& key : keyColumns) order += (order.empty() ? " ORDER BY +" : ", +") + sqlite::quoteIdentifier(key);
            statements.select = sqlite::prepare(
                db, "SELECT " + joinedQuotedNames(keyColumns) + ", " + selected + " FROM " + quotedTable + order + ";");
            if (!statements.select) message = sqlite::errorMessage(db);
        }
        if (!statements.select) fail("Failed to prepare SELECT on " + tableName + ": " + message);
        statements.keyCount = keyColumns.size();
        whereClause = " WHERE ";
        for (std::size_t i = 0; i < keyColumns.size(); ++i) {
            if (i > 0) whereClause += " AND ";
            whereClause += sqlite::quoteIdentifier(keyColumns[i]) + " = ?";
        }
        whereClause += ";";
    }

    statements.update =
        sqlite::prepare(db, "UPDATE " + quotedTable + " SET " + updateSetClause(active) + whereClause);
    if (!statements.update) {
        fail("Failed to prepare UPDATE on " + tableName + ": " + sqlite::errorMessage(db));
    }
    return statements;
}

// Writes the pending patches in one transaction: all of them, or after a failed row none.
void flushBatch(sqlite3* db, sqlite3_stmt* update, PendingBatch& batch, const std::string& tableName) {
    if (batch.isEmpty()) return;
    execSQL(db, "BEGIN TRANSACTION;");
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const RowPatch& patch = batch[i];
        sqlite3_reset(update);
        sqlite3_clear_bindings(update);
        int position = 1;
        int code = SQLITE_OK;
        for (const StoredValue& value : patch.values) {
            if (code == SQLITE_OK) code = value.bind(update, position);
            ++position;
        }
        for (const StoredValue& keyValue : patch.key) {
            if (code == SQLITE_OK) code = keyValue.bind(update, position);
            ++position;
        }
        // A value that could not be bound would be written as NULL; stop instead.
        if (code == SQLITE_OK) code = sqlite3_step(update);
        if (code != SQLITE_DONE) {
            const std::string message = sqlite::errorMessage(db);
            sqlite::exec(db, "ROLLBACK;");
            fail("UPDATE failed on " + tableName + ": " + message);
        }
    }
    execSQL(db, "COMMIT;");
    batch.clear();
}

struct ScrubCounters {
    std::int64_t rows = 0;
    std::int64_t cellsScrubbed = 0;
};

struct RowPhase {
    sqlite3* db;
    const DeterministicScrubber& scrubber;
    ScrubProgressReporter& reporter;
    std::stop_token stopToken;
    std::int64_t inputSize;
    std::int64_t progressDenominator;
    ScrubCounters counters;

    void throwIfCancelled() const {
        // The statements and the database are released while the exception unwinds.
        if (stopToken.stop_requested()) throw VeilbrookError::cancelled();
    }

    void reportBatch(const std::string& tableName) {
        const double fraction =
            std::min(static_cast<double>(counters.rows) / static_cast<double>(progressDenominator),
                     batchProgressCeiling);
        const auto bytes = static_cast<std::int64_t>(fraction * static_cast<double>(inputSize));
        reporter.report(bytes, counters.rows, tableName);
    }

    void rewrite(const TableSchema& table) {
        std::vector<ActiveColumn> active;
        for (const ColumnRule& rule : table.columns) {
            if (rule.isActiveScrub()) active.push_back({rule.columnName, &rule});
        }
        if (active.empty()) return;

        const TableStatements statements = prepareTableStatements(db, table.name, active);
        sqlite3_stmt* select = statements.select.get();
        const int keyCount = static_cast<int>(statements.keyCount);
        PendingBatch batch(statements.keyCount, active.size());
        std::vector<char> unchanged(active.size(), 0);
        // Read before any text conversion, after which SQLite reports the converted type.
        std::vector<int> storageClasses(active.size(), SQLITE_NULL);
        throwIfCancelled();

        int code = SQLITE_OK;
        while ((code = sqlite3_step(select)) == SQLITE_ROW) {
            RowPatch& patch = batch.nextSlot();
            bool rowChanged = false;
            for (std::size_t k = 0; k < active.size(); ++k) {
                const int index = keyCount + static_cast<int>(k);
                const int storageClass = sqlite3_column_type(select, index);
                storageClasses[k] = storageClass;
                const std::optional<std::string_view> input = columnTextView(select, index, storageClass);
                std::optional<std::string> output = scrubber.scrub(input, *active[k].rule);
                const bool differs = output.has_value() != input.has_value() || (output && *output != *input);
                unchanged[k] = differs ? 0 : 1;
                if (differs) {
                    ++counters.cellsScrubbed;
                    rowChanged = true;
                    patch.values[k].setText(std::move(output));
                }
            }
            ++counters.rows;
            if (rowChanged) {
                for (std::size_t k = 0; k < active.size(); ++k) {
                    if (!unchanged[k]) continue;
                    patch.values[k].readExact(select, keyCount + static_cast<int>(k), storageClasses[k]);
                }
                for (int k = 0; k < keyCount; ++k) {
                    patch.key[static_cast<std::size_t>(k)].readExact(select, k, sqlite3_column_type(select, k));
                }
                batch.commitSlot();
                if (batch.isFull()) {
                    flushBatch(db, statements.update.get(), batch, table.name);
                    reportBatch(table.name);
                }
            }
            throwIfCancelled();
        }
        if (code != SQLITE_DONE) fail("SELECT failed on " + table.name + ": " + sqlite::errorMessage(db));
        flushBatch(db, statements.update.get(), batch, table.name);
    }
};

}  // namespace

DumpInspectionResult inspect(const std::filesystem::path& url) {
    const double start = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(url);

    sqlite::OpenResult opened = sqlite::open(url, SQLITE_OPEN_READONLY);
    if (!opened.ok()) {
        if (opened.code != SQLITE_OK && opened.db) fail(sqlite::errorMessage(opened.db.get()));
        fail("Unable to open SQLite file");
    }
    sqlite3* db = opened.db.get();

    DumpInspectionResult result;
    result.fileURL = url;
    result.format = DumpFormat::sqlite;
    result.fileSizeBytes = inputSize;
    for (const std::string& name : fetchUserTableNames(db)) {
        const std::vector<std::string> columnNames = fetchColumnNames(db, name);
        if (columnNames.empty()) continue;
        const std::string escapedTable = sqlite::quoteIdentifier(name);

        TableSchema table;
        table.name = name;
        table.estimatedRowCount = fetchRowCount(db, escapedTable);
        std::vector<SampleRow> samples = fetchSampleRows(db, escapedTable, columnNames, sampleRowLimit);
        table.columns.reserve(columnNames.size());
        for (std::size_t i = 0; i < columnNames.size(); ++i) {
            std::vector<std::string> values;
            for (const SampleRow& row : samples) {
                if (i < row.size() && row[i]) values.push_back(*row[i]);
            }
            table.columns.push_back(PIIDetector::analyzeColumn(columnNames[i], values));
        }
        if (samples.size() > keptSampleRowCount) samples.resize(keptSampleRowCount);
        table.sampleRows = std::move(samples);
        table.sourceKind = TableSourceKind::sqlite;
        result.tables.push_back(std::move(table));
    }
    result.scanDurationSeconds = clock::nowSeconds() - start;
    return result;
}

PostgresStreamEngine::ScrubMetrics scrub(const std::filesystem::path& inputURL,
                                         const std::filesystem::path& outputURL,
                                         const std::vector<TableSchema>& tables,
                                         const DeterministicScrubber& scrubber,
                                         const ScrubProgressCallback& onProgress, std::stop_token stopToken) {
    const std::int64_t inputSize = inputFileSize(inputURL);
    ScrubProgressReporter reporter(onProgress, inputSize);

    sqlite::OpenResult input = sqlite::open(inputURL, SQLITE_OPEN_READONLY);
    if (!input.ok()) {
        if (input.db) fail(sqlite::errorMessage(input.db.get()));
        fail("Failed to open source SQLite");
    }
    AtomicOutputFile staged(outputURL);
    sqlite::OpenResult output = sqlite::open(staged.writePath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!output.ok()) {
        input.db.reset();
        if (output.db) fail(sqlite::errorMessage(output.db.get()));
        fail("Failed to create output SQLite");
    }
    sqlite3* db = output.db.get();
    // A double-quoted name that matches no column must fail its statement rather than read as
    // a string literal, as SQLite's legacy quoting would have it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);

    // The whole file, page by page.
    {
        sqlite::Backup backup(sqlite3_backup_init(db, "main", input.db.get(), "main"));
        if (!backup) fail("Backup init failed: " + sqlite::errorMessage(db));
        int code = SQLITE_OK;
        do {
            if (stopToken.stop_requested()) {
                backup.reset();
                input.db.reset();
                output.db.reset();
                throw VeilbrookError::cancelled();
            }
            code = sqlite3_backup_step(backup.get(), backupPagesPerStep);
        } while (code == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED);
        backup.reset();
        input.db.reset();
        if (code != SQLITE_DONE) {
            const std::string message = sqlite::errorMessage(db);
            output.db.reset();
            fail("Backup step failed: " + message);
        }
    }

    // Rewritten rows must neither wait on the disk nor set off triggers or foreign-key actions.
    execSQL(db, "PRAGMA foreign_keys = OFF;");
    execSQL(db, "PRAGMA synchronous = OFF;");
    const std::vector<Trigger> triggers = fetchTriggers(db);
    for (const Trigger& trigger : triggers) {
        execSQL(db, "DROP TRIGGER IF EXISTS " + sqlite::quoteIdentifier(trigger.name) + ";");
    }

    std::int64_t totalRows = 0;
    for (const TableSchema& table : tables) totalRows += table.estimatedRowCount;

    RowPhase phase{.db = db,
                   .scrubber = scrubber,
                   .reporter = reporter,
                   .stopToken = stopToken,
                   .inputSize = inputSize,
                   .progressDenominator = std::max<std::int64_t>(totalRows, 1),
                   .counters = {}};
    for (const TableSchema& table : tables) phase.rewrite(table);

    for (const Trigger& trigger : triggers) execSQL(db, trigger.sql + ";");
    execSQL(db, "PRAGMA foreign_keys = ON;");
    execSQL(db, "PRAGMA synchronous = NORMAL;");
    if (!verifyIntegrity(db)) fail("Output SQLite failed PRAGMA integrity_check.");

    output.db.reset();
    const std::int64_t outputBytes = inputFileSize(staged.writePath());
    staged.publish();
    staged.removeJournalsOfReplacedDatabase(inputURL);
    reporter.reportComplete(phase.counters.rows);
    return {.rowsProcessed = phase.counters.rows,
            .cellsScrubbed = phase.counters.cellsScrubbed,
            .outputBytes = outputBytes};
}

}  // namespace veilbrook::SQLiteStreamEngine
