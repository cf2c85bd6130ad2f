#include "Engines/SQLiteStreamEngine.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Engines/InputFileSize.h"
#include "Engines/PIIDetector.h"
#include "Engines/SQLiteFakeLookahead.h"
#include "Engines/SQLiteRewriteFunction.h"
#include "Engines/SQLiteVirtualTables.h"
#include "Models/VeilbrookError.h"
#include "Platform/AtomicOutputFile.h"
#include "Platform/Clock.h"
#include "Platform/SqliteHandle.h"

namespace veilbrook::SQLiteStreamEngine {

namespace {

constexpr int sampleRowLimit = 50;
constexpr std::size_t keptSampleRowCount = 20;
constexpr int backupPagesPerStep = 256;
// How often (in SQLite virtual machine instructions) a long statement looks for a stop.
constexpr int progressPollInstructions = 100000;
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

struct ColumnDefinition {
    std::string name;
    std::string declaredType;
    bool isNotNull = false;
};

// The table's columns in order, as PRAGMA table_info reports them.
std::vector<ColumnDefinition> fetchColumnDefinitions(sqlite3* db, const std::string& tableName) {
    const sqlite::Statement statement =
        sqlite::prepare(db, "PRAGMA table_info(" + sqlite::quoteIdentifier(tableName) + ");");
    if (!statement) fail(sqlite::errorMessage(db));
    std::vector<ColumnDefinition> columns;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        auto name = sqlite::columnText(statement.get(), 1);
        if (!name) continue;
        columns.push_back({.name = std::move(*name),
                           .declaredType = sqlite::columnText(statement.get(), 2).value_or(std::string()),
                           .isNotNull = sqlite3_column_int(statement.get(), 3) != 0});
    }
    return columns;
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

// MARK: Rewriting one table

// Waiting for another program's lock on the input: a short sleep between tries, never a busy loop.
constexpr int lockRetrySleepMilliseconds = 20;
// The private output's page cache (a negative size is in KiB): large while its rows are
// rewritten and its integrity is checked, small during the rebuild of the file, whose temporary
// copy gets a cache of the same size. Building an index sorts in as much memory again, so the
// two together stay well under the 128 MiB a scrub may take.
constexpr const char* largeCacheSizePragma = "PRAGMA cache_size = -32768;";
constexpr const char* rebuildCacheSizePragma = "PRAGMA cache_size = -8192;";

// "10" for ten seconds, "0.5" for half of one.
std::string secondsText(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(duration).count());
    return text;
}

struct Index {
    std::string name;
    std::string sql;
};

// The indexes of `tableName` an UPDATE of the active columns would maintain row by row: every
// index that is not unique and whose key holds an active column or an expression, or that is
// partial. Building them again afterwards is far cheaper. Unique indexes stay, so a value that
// collides fails its own row with SQLite's constraint message.
std::vector<Index> fetchIndexesToRebuild(sqlite3* db, const std::string& tableName,
                                         const std::vector<std::string>& activeNames) {
    const sqlite::Statement indexes = sqlite::prepare(
        db, "SELECT m.name, m.sql, l.\"unique\", l.partial FROM sqlite_master AS m"
            " JOIN pragma_index_list(?1) AS l ON l.name = m.name"
            " WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.rowid;");
    const sqlite::Statement keys = sqlite::prepare(db, "SELECT cid, name FROM pragma_index_xinfo(?1) WHERE key = 1;");
    if (!indexes || !keys) fail(sqlite::errorMessage(db));
    sqlite::bindText(indexes.get(), 1, tableName);
    std::vector<Index> found;
    while (sqlite3_step(indexes.get()) == SQLITE_ROW) {
        auto name = sqlite::columnText(indexes.get(), 0);
        auto sql = sqlite::columnText(indexes.get(), 1);
        if (!name || !sql || sqlite3_column_int(indexes.get(), 2) != 0) continue;
        bool covers = sqlite3_column_int(indexes.get(), 3) != 0;
        sqlite3_reset(keys.get());
        sqlite::bindText(keys.get(), 1, *name);
        while (!covers && sqlite3_step(keys.get()) == SQLITE_ROW) {
            const auto column = sqlite::columnText(keys.get(), 1);
            covers = sqlite3_column_int(keys.get(), 0) < 0 || !column ||
                     std::any_of(activeNames.begin(), activeNames.end(),
                                 [&](const std::string& active) { return sameSQLiteName(active, *column); });
        }
        if (covers) found.push_back({std::move(*name), std::move(*sql)});
    }
    return found;
}

struct ActiveColumn {
    std::string name;
    const ColumnRule* rule;
};

std::vector<ActiveColumn> activeColumns(const TableSchema& table) {
    std::vector<ActiveColumn> active;
    for (const ColumnRule& rule : table.columns) {
        if (rule.isActiveScrub()) active.push_back({rule.columnName, &rule});
    }
    return active;
}

bool hasActiveColumn(const std::vector<ActiveColumn>& active, std::string_view name) {
    return std::any_of(active.begin(), active.end(),
                       [&](const ActiveColumn& column) { return sameSQLiteName(column.name, name); });
}

struct ScrubCounters {
    std::int64_t rows = 0;
    std::int64_t cellsScrubbed = 0;
};

// Tables smaller than this are rewritten without fakes made ahead: starting the threads would
// cost more than it saves.
constexpr std::int64_t lookaheadRowThreshold = 4096;

struct RowPhase {
    sqlite3* db;
    // The input, whose rows the lookahead reads: the same values the private copy holds.
    const std::filesystem::path& inputPath;
    std::size_t threads;
    const DeterministicScrubber& scrubber;
    const std::vector<TableSchema>& tables;
    const SQLiteVirtualTables& virtualTables;
    SQLiteRewriteFunction& function;
    std::stop_token stopToken;
    // Full-text tables whose index must be built again from their rewritten text, in order.
    std::vector<std::string> indexesToRebuild;

    void throwIfCancelled() const {
        // The statements and the database are released while the exception unwinds.
        if (stopToken.stop_requested()) throw VeilbrookError::cancelled();
    }

    const TableSchema* givenTable(std::string_view name) const {
        for (const TableSchema& table : tables) {
            if (sameSQLiteName(table.name, name)) return &table;
        }
        return nullptr;
    }

    void rebuildFullTextIndexLater(const std::string& name) {
        if (std::none_of(indexesToRebuild.begin(), indexesToRebuild.end(),
                         [&](const std::string& queued) { return sameSQLiteName(queued, name); })) {
            indexesToRebuild.push_back(name);
        }
    }

    // A full-text table keeps the words of its text in an index of its own. Returns true when
    // its rows are to be rewritten through the table itself; the index is built again after.
    bool planFullTextTable(const SQLiteVirtualTable& fullText, const std::vector<ActiveColumn>& active) {
        switch (fullText.content) {
            case SQLiteVirtualTable::Content::own:
                rebuildFullTextIndexLater(fullText.name);
                return true;
            case SQLiteVirtualTable::Content::none:
                fail("Full-text table " + fullText.name +
                     " keeps no text to scrub: its index holds the words and cannot be built again without them.");
            case SQLiteVirtualTable::Content::external: {
                // Its text is the content table's: scrubbing that table and building the index
                // again from it is the only way both agree.
                const TableSchema* content = givenTable(fullText.contentTable);
                const std::vector<ActiveColumn> contentActive =
                    content ? activeColumns(*content) : std::vector<ActiveColumn>{};
                for (const ActiveColumn& column : active) {
                    if (!hasActiveColumn(contentActive, column.name)) {
                        fail("Full-text table " + fullText.name + " takes its text from " + fullText.contentTable +
                             ": rule " + fullText.contentTable + "." + column.name + " to scrub " + column.name + ".");
                    }
                }
                return false;
            }
        }
        return false;
    }

    void rewrite(const TableSchema& table) {
        const std::vector<ActiveColumn> active = activeColumns(table);
        if (active.empty()) return;
        if (virtualTables.isShadowTable(table.name)) {
            const std::string owner = virtualTables.ownerOfShadowTable(table.name).value_or("its virtual table");
            fail(table.name + " holds the data of " + owner + ": rule " + owner + " instead.");
        }
        const SQLiteVirtualTable* virtualTable = virtualTables.find(table.name);
        if (virtualTable && virtualTable->isFullText() && !planFullTextTable(*virtualTable, active)) return;
        for (const SQLiteVirtualTable& fullText : virtualTables.tables()) {
            if (fullText.isFullText() && fullText.content == SQLiteVirtualTable::Content::external &&
                sameSQLiteName(fullText.contentTable, table.name)) {
                rebuildFullTextIndexLater(fullText.name);
            }
        }

        const std::string quotedTable = sqlite::quoteIdentifier(table.name);
        // The rows are rewritten in the table's own order, never through an index the rewrite
        // changes (a virtual table has no indexes to name).
        const std::string source = quotedTable + (virtualTable ? "" : " NOT INDEXED");
        std::vector<std::string> activeNames;
        std::vector<const ColumnRule*> rules;
        std::string setClause;
        for (std::size_t k = 0; k < active.size(); ++k) {
            activeNames.push_back(active[k].name);
            rules.push_back(active[k].rule);
            const std::string quotedColumn = sqlite::quoteIdentifier(active[k].name);
            setClause += (k > 0 ? ", " : "") + quotedColumn + " = " + SQLiteRewriteFunction::callSQL(k, quotedColumn);
        }
        const std::string selectSQL = "SELECT " + joinedQuotedNames(activeNames) + " FROM " + source + ";";
        if (!sqlite::prepare(db, selectSQL)) {
            fail("Failed to prepare SELECT on " + table.name + ": " + sqlite::errorMessage(db));
        }

        const std::vector<Index> indexes = fetchIndexesToRebuild(db, table.name, activeNames);
        for (const Index& index : indexes) execSQL(db, "DROP INDEX " + sqlite::quoteIdentifier(index.name) + ";");
        const sqlite::Statement update = sqlite::prepare(db, "UPDATE " + source + " SET " + setClause + ";");
        if (!update) fail("Failed to prepare UPDATE on " + table.name + ": " + sqlite::errorMessage(db));
        throwIfCancelled();

        std::optional<SQLiteFakeLookahead> lookahead;
        if (threads > 1 && table.estimatedRowCount >= lookaheadRowThreshold) {
            lookahead.emplace(inputPath, selectSQL, rules, scrubber, threads);
        }
        function.beginTable(table.name, std::move(rules), lookahead ? &*lookahead : nullptr);
        if (sqlite3_step(update.get()) != SQLITE_DONE) {
            function.rethrowCaughtFailure([] { throw VeilbrookError::cancelled(); });
            fail("UPDATE failed on " + table.name + ": " + sqlite::errorMessage(db));
        }
        for (const Index& index : indexes) execSQL(db, index.sql + ";");
    }

    void rebuildFullTextIndexes() {
        for (const std::string& name : indexesToRebuild) {
            throwIfCancelled();
            const std::string quoted = sqlite::quoteIdentifier(name);
            execSQL(db, "INSERT INTO " + quoted + "(" + quoted + ") VALUES('rebuild');");
        }
    }
};

// Polls for cancellation while SQLite works through one long statement; a stop interrupts it.
int interruptWhenStopped(void* stopToken) {
    return static_cast<const std::stop_token*>(stopToken)->stop_requested() ? 1 : 0;
}

std::string queryText(sqlite3* db, const std::string& sql) {
    const sqlite::Statement statement = sqlite::prepare(db, sql);
    if (!statement) fail(sqlite::errorMessage(db));
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return {};
    return sqlite::columnText(statement.get(), 0).value_or(std::string());
}

}  // namespace

DumpInspectionResult inspect(const std::filesystem::path& path) {
    const double start = clock::nowSeconds();
    const std::int64_t inputSize = inputFileSize(path);

    sqlite::OpenResult opened = sqlite::open(path, SQLITE_OPEN_READONLY);
    if (!opened.ok()) {
        if (opened.code != SQLITE_OK && opened.db) fail(sqlite::errorMessage(opened.db.get()));
        fail("Unable to open SQLite file");
    }
    sqlite3* db = opened.db.get();

    DumpInspectionResult result;
    result.filePath = path;
    result.format = DumpFormat::sqlite;
    result.fileSizeBytes = inputSize;
    // A virtual table is listed under its own name; the shadow tables that hold its data are
    // its business, never the user's.
    const SQLiteVirtualTables virtualTables = SQLiteVirtualTables::read(db);
    for (const std::string& name : fetchUserTableNames(db)) {
        if (virtualTables.isShadowTable(name)) continue;
        const std::vector<ColumnDefinition> definitions = fetchColumnDefinitions(db, name);
        if (definitions.empty()) continue;
        std::vector<std::string> columnNames;
        for (const ColumnDefinition& column : definitions) columnNames.push_back(column.name);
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
            ColumnRule& column = table.columns.emplace_back(PIIDetector::analyzeColumn(columnNames[i], values));
            column.declaredType = definitions[i].declaredType;
            column.isNotNull = definitions[i].isNotNull;
        }
        if (samples.size() > keptSampleRowCount) samples.resize(keptSampleRowCount);
        table.sampleRows = std::move(samples);
        table.sourceKind = TableSourceKind::sqlite;
        result.tables.push_back(std::move(table));
    }
    result.scanDurationSeconds = clock::nowSeconds() - start;
    return result;
}

namespace {

// Waiting for another program to release its lock on the input: a short sleep between tries,
// never a busy loop, and a bounded time in all.
class InputLockWait {
public:
    explicit InputLockWait(std::chrono::milliseconds limit) : limit_(limit) {}

    void reset() noexcept { lockedSince_ = -1; }
    // Sleeps before the next try; false once the input has stayed locked for the whole wait.
    bool waitOnce() {
        const double now = clock::nowSeconds();
        if (lockedSince_ < 0) lockedSince_ = now;
        if (now - lockedSince_ >= std::chrono::duration<double>(limit_).count()) {
            gaveUp_ = true;
            return false;
        }
        sqlite3_sleep(lockRetrySleepMilliseconds);
        return true;
    }
    bool gaveUp() const noexcept { return gaveUp_; }
    std::string message() const {
        return "the input is locked by another program (waited " + secondsText(limit_) + " s for it to be released)";
    }

private:
    std::chrono::milliseconds limit_;
    double lockedSince_ = -1;
    bool gaveUp_ = false;
};

// What both ways of scrubbing share: the job, its progress reports and the closing steps.
struct RunContext {
    RunContext(const ScrubJob& scrubJob, std::chrono::milliseconds lockWait)
        : job(scrubJob),
          stopToken(scrubJob.stopToken),
          inputLockWait(lockWait),
          inputSize(inputFileSize(scrubJob.inputPath)),
          reporter(scrubJob.onProgress, inputSize) {
        for (const TableSchema& table : job.tables) totalRows += table.estimatedRowCount;
    }

    const ScrubJob& job;
    // A copy the progress handler can take the address of.
    std::stop_token stopToken;
    std::chrono::milliseconds inputLockWait;
    std::int64_t inputSize;
    ScrubProgressReporter reporter;
    std::int64_t totalRows = 0;
    std::int64_t reportsSent = 0;
    // Batch reports already sent by a fresh build that gave way to the copy and rewrite.
    std::int64_t reportsToSkip = 0;

    void throwIfCancelled() const {
        if (stopToken.stop_requested()) throw VeilbrookError::cancelled();
    }

    SQLiteRewriteFunction makeFunction() {
        return SQLiteRewriteFunction(job.scrubber, stopToken, [this](const std::string& tableName, std::int64_t rows) {
            if (reportsToSkip > 0) {
                --reportsToSkip;
                return;
            }
            ++reportsSent;
            const double fraction = std::min(
                static_cast<double>(rows) / static_cast<double>(std::max<std::int64_t>(totalRows, 1)),
                batchProgressCeiling);
            reporter.report(static_cast<std::int64_t>(fraction * static_cast<double>(inputSize)), rows, tableName);
        });
    }

    // Gives the file its journal mode back, checks its integrity and publishes it.
    ScrubMetrics finish(sqlite::OpenResult& output, AtomicOutputFile& staged, bool walFile,
                        const SQLiteRewriteFunction& function) {
        sqlite3* db = output.db.get();
        if (walFile) execSQL(db, "PRAGMA journal_mode = WAL;");
        execSQL(db, "PRAGMA foreign_keys = ON;");
        execSQL(db, "PRAGMA synchronous = NORMAL;");
        const bool sound = verifyIntegrity(db);
        throwIfCancelled();
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        if (!sound) fail("Output SQLite failed PRAGMA integrity_check.");

        output.db.reset();
        const std::int64_t outputBytes = inputFileSize(staged.writePath());
        staged.publish();
        staged.removeJournalsOfReplacedDatabase(job.inputPath);
        reporter.reportComplete(function.rows());
        return {.rowsProcessed = function.rows(), .cellsScrubbed = function.cellsScrubbed(), .outputBytes = outputBytes};
    }
};

// MARK: Building the output afresh

// The fresh build met something it does not rebuild exactly as the copy and rewrite would (a
// virtual table, statistics, generated columns, a failing statement): that way takes over.
struct FreshBuildUnfit {};

// Threads that sort an index's keys; each holds up to the rebuild's cache size of them.
constexpr std::size_t maxIndexSortThreads = 4;

// The input as the output's connection sees it.
constexpr const char* inputSchema = "veilbrook_input";

// `path` as a read-only SQLite file URI.
std::string readOnlyFileURI(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : std::filesystem::absolute(path).string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + "?mode=ro";
}

struct InputTable {
    std::string name;
    std::string sql;
    std::vector<std::string> columns;
    bool withoutRowid = false;
    // A rowid table with an index keeps its rowids through the rebuild; one without any index
    // and without an INTEGER PRIMARY KEY has them numbered afresh from 1, in rowid order.
    bool hasIndex = false;
    const TableSchema* ruled = nullptr;
};

struct InputIndex {
    std::string tableName;
    std::string sql;
    bool unique = false;
};

class FreshBuild {
public:
    FreshBuild(RunContext& run, sqlite3* db) : run_(run), db_(db) {}

    void exec(const std::string& sql) const {
        if (sqlite::exec(db_, sql)) unfit();
    }

    // Attaches the input read-only and holds its read lock until the end of the build, waiting
    // for another program's lock as the copy would.
    void attachInput() {
        const std::string attachSQL = "ATTACH " + quotedLiteral(readOnlyFileURI(run_.job.inputPath)) + " AS " +
                                      inputSchema + ";";
        InputLockWait lockWait(run_.inputLockWait);
        bool attached = false;
        while (true) {
            run_.throwIfCancelled();
            int code = SQLITE_OK;
            if (!attached) {
                sqlite::exec(db_, attachSQL);
                code = sqlite3_errcode(db_);
                if (code == SQLITE_OK) {
                    attached = true;
                    exec("BEGIN;");
                }
            }
            if (code == SQLITE_OK) {
                const sqlite::Statement read =
                    sqlite::prepare(db_, std::string("SELECT count(*) FROM ") + inputSchema + ".sqlite_master;");
                code = read ? sqlite3_step(read.get()) : sqlite3_errcode(db_);
                if (code == SQLITE_ROW) return;
            }
            if (code != SQLITE_BUSY && code != SQLITE_LOCKED) unfit();
            if (!lockWait.waitOnce()) fail("Backup step failed: " + lockWait.message());
        }
    }

    std::string inputPragma(const std::string& name) const {
        const sqlite::Statement statement = sqlite::prepare(db_, "PRAGMA " + std::string(inputSchema) + "." + name + ";");
        if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) unfit();
        return sqlite::columnText(statement.get(), 0).value_or(std::string());
    }

    // The input's catalogue; unfit for anything the rebuild does not reproduce.
    void readCatalogue() {
        if (inputPragma("encoding") != "UTF-8") unfit();
        const sqlite::Statement objects = sqlite::prepare(
            db_, std::string("SELECT type, name, tbl_name, sql FROM ") + inputSchema + ".sqlite_master ORDER BY rowid;");
        if (!objects) unfit();
        while (sqlite3_step(objects.get()) == SQLITE_ROW) {
            const std::string type = sqlite::columnText(objects.get(), 0).value_or(std::string());
            std::string name = sqlite::columnText(objects.get(), 1).value_or(std::string());
            std::string tableName = sqlite::columnText(objects.get(), 2).value_or(std::string());
            const std::optional<std::string> sql = sqlite::columnText(objects.get(), 3);
            if (type == "table") {
                if (sameSQLiteName(name, "sqlite_sequence")) {
                    hasSequence_ = true;
                    continue;
                }
                if (!sql || startsWithNoCase(name, "sqlite_") || startsWithNoCase(*sql, "CREATE VIRTUAL")) unfit();
                tables_.push_back({.name = std::move(name), .sql = *sql});
            } else if (type == "index") {
                // An index SQLite made for a constraint comes back with its table.
                if (sql) {
                    indexes_.push_back({.tableName = std::move(tableName),
                                        .sql = *sql,
                                        .unique = startsWithNoCase(*sql, "CREATE UNIQUE")});
                }
            } else if (type == "view") {
                if (!sql) unfit();
                views_.push_back(*sql);
            } else if (type == "trigger") {
                if (sql) triggers_.push_back(*sql);
            } else {
                unfit();
            }
        }
        for (InputTable& table : tables_) readTable(table);
        for (const TableSchema& schema : run_.job.tables) {
            if (activeColumns(schema).empty()) continue;
            InputTable* table = findTable(schema.name);
            // A rule for a table that is not there, or twice for one, fails as the rewrite fails it.
            if (!table || table->ruled) unfit();
            table->ruled = &schema;
        }
    }

    // The empty output with the input's page layout, tables, views and the indexes the rows
    // need from the start.
    void createSchema() {
        // Before anything reads the empty output, which fixes its page size.
        exec("PRAGMA main.page_size = " + inputPragma("page_size") + ";");
        exec("PRAGMA main.auto_vacuum = " + inputPragma("auto_vacuum") + ";");
        if (inputPragma("default_cache_size") != mainPragma("default_cache_size")) unfit();
        for (const InputTable& table : tables_) exec(table.sql + ";");
        for (const std::string& view : views_) exec(view + ";");
        // A ruled table's unique indexes judge each new value, as they do the rewrite's; its
        // other indexes are built once its rows are in, which is far cheaper.
        for (const InputIndex& index : indexes_) {
            if (!builtAfterRows(index)) exec(index.sql + ";");
        }
    }

    void copyUnruledTables() {
        for (const InputTable& table : tables_) {
            if (table.ruled) continue;
            run_.throwIfCancelled();
            // Between tables of one schema SQLite copies the rows and the index entries as they
            // are, rowids included where the table has an index.
            const std::string quoted = sqlite::quoteIdentifier(table.name);
            exec("INSERT INTO main." + quoted + " SELECT * FROM " + inputSchema + "." + quoted + ";");
            throwIfStoppedMidStatement();
            if (keepsRowids(table)) {
                // Had SQLite numbered the rows afresh they would run from 1 to their count, so the
                // same first and last rowid as the input's mean the same rowids throughout.
                const std::string ends = "SELECT min(rowid), max(rowid) FROM ";
                if (queryRow(ends + "main." + quoted + ";") != queryRow(ends + inputSchema + "." + quoted + ";")) unfit();
            }
        }
    }

    // The ruled tables in the order of the rules, each through one INSERT that scrubs its rows.
    void copyRuledTables(SQLiteRewriteFunction& function) {
        for (const TableSchema& schema : run_.job.tables) {
            const std::vector<ActiveColumn> active = activeColumns(schema);
            if (active.empty()) continue;
            const InputTable& table = *findTable(schema.name);
            std::vector<std::string> activeNames;
            std::vector<const ColumnRule*> rules;
            for (const ActiveColumn& column : active) {
                activeNames.push_back(column.name);
                rules.push_back(column.rule);
            }
            std::vector<bool> used(active.size(), false);
            std::string values;
            for (const std::string& column : table.columns) {
                const std::string quotedColumn = sqlite::quoteIdentifier(column);
                std::string value = quotedColumn;
                for (std::size_t k = 0; k < active.size(); ++k) {
                    if (!sameSQLiteName(active[k].name, column)) continue;
                    // Two rules for one column: the rewrite's own business.
                    if (used[k] || value != quotedColumn) unfit();
                    used[k] = true;
                    value = SQLiteRewriteFunction::callSQL(k, quotedColumn);
                }
                values += (values.empty() ? "" : ", ") + value;
            }
            if (std::find(used.begin(), used.end(), false) != used.end()) unfit();

            const std::string quoted = sqlite::quoteIdentifier(table.name);
            const std::string rowid = keepsRowids(table) ? "rowid, " : "";
            const sqlite::Statement insert = sqlite::prepare(
                db_, "INSERT INTO main." + quoted + "(" + rowid + joinedQuotedNames(table.columns) + ") SELECT " +
                         rowid + values + " FROM " + inputSchema + "." + quoted + " NOT INDEXED;");
            if (!insert) unfit();
            run_.throwIfCancelled();

            std::optional<SQLiteFakeLookahead> lookahead;
            if (run_.job.threads > 1 && schema.estimatedRowCount >= lookaheadRowThreshold) {
                lookahead.emplace(run_.job.inputPath,
                                  "SELECT " + joinedQuotedNames(activeNames) + " FROM " + quoted + " NOT INDEXED;",
                                  rules, run_.job.scrubber, run_.job.threads);
            }
            function.beginTable(table.name, std::move(rules), lookahead ? &*lookahead : nullptr);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) {
                run_.throwIfCancelled();
                unfit();
            }
            function.beginTable({}, {});
        }
    }

    void finishSchema() {
        if (hasSequence_) {
            // The counters of AUTOINCREMENT tables, as the input kept them.
            const sqlite::Statement present = sqlite::prepare(db_, "SELECT 1 FROM main.sqlite_sequence;");
            if (!present) unfit();
            exec(std::string("DELETE FROM main.sqlite_sequence; INSERT INTO main.sqlite_sequence (name, seq) "
                             "SELECT name, seq FROM ") + inputSchema + ".sqlite_sequence ORDER BY rowid;");
        }
        // The indexes sort their keys on a few threads, each in a smaller share of memory.
        exec(std::string(rebuildCacheSizePragma) + " PRAGMA threads = " +
             std::to_string(std::min<std::size_t>(run_.job.threads, maxIndexSortThreads)) + ";");
        for (const InputIndex& index : indexes_) {
            if (!builtAfterRows(index)) continue;
            run_.throwIfCancelled();
            exec(index.sql + ";");
            throwIfStoppedMidStatement();
        }
        exec(std::string(largeCacheSizePragma) + " PRAGMA threads = 0;");
        for (const std::string& trigger : triggers_) exec(trigger + ";");
        exec("PRAGMA main.user_version = " + inputPragma("user_version") + ";");
        exec("PRAGMA main.application_id = " + inputPragma("application_id") + ";");
        // The output holds no page the build freed: nothing but its own rows.
        if (mainPragma("freelist_count") != "0") unfit();
    }

    bool inputIsWAL() const { return inputPragma("journal_mode") == "wal"; }

    void detachInput() {
        exec("COMMIT;");
        exec(std::string("DETACH ") + inputSchema + ";");
    }

private:
    [[noreturn]] void unfit() const {
        run_.throwIfCancelled();
        throw FreshBuildUnfit{};
    }

    void throwIfStoppedMidStatement() const { run_.throwIfCancelled(); }

    static bool startsWithNoCase(std::string_view text, std::string_view prefix) {
        return text.size() >= prefix.size() && sameSQLiteName(text.substr(0, prefix.size()), prefix);
    }

    static std::string quotedLiteral(const std::string& text) {
        std::string quoted = "'";
        for (const char c : text) {
            if (c == '\'') quoted += '\'';
            quoted += c;
        }
        return quoted + "'";
    }

    std::vector<std::optional<std::string>> queryRow(const std::string& sql) const {
        const sqlite::Statement statement = sqlite::prepare(db_, sql);
        if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) unfit();
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) row.push_back(sqlite::columnText(statement.get(), i));
        return row;
    }

    std::string mainPragma(const std::string& name) const {
        const sqlite::Statement statement = sqlite::prepare(db_, "PRAGMA main." + name + ";");
        if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) unfit();
        return sqlite::columnText(statement.get(), 0).value_or(std::string());
    }

    InputTable* findTable(std::string_view name) {
        for (InputTable& table : tables_) {
            if (sameSQLiteName(table.name, name)) return &table;
        }
        return nullptr;
    }

    bool builtAfterRows(const InputIndex& index) {
        const InputTable* table = findTable(index.tableName);
        return table && table->ruled && !index.unique;
    }

    static bool keepsRowids(const InputTable& table) { return !table.withoutRowid && table.hasIndex; }

    void readTable(InputTable& table) {
        const std::string quoted = sqlite::quoteIdentifier(table.name);
        const sqlite::Statement columns =
            sqlite::prepare(db_, "PRAGMA " + std::string(inputSchema) + ".table_xinfo(" + quoted + ");");
        if (!columns) unfit();
        while (sqlite3_step(columns.get()) == SQLITE_ROW) {
            std::string name = sqlite::columnText(columns.get(), 1).value_or(std::string());
            // A generated column is computed, never copied; a column that hides the rowid
            // leaves no way to name it.
            if (sqlite3_column_int(columns.get(), 6) != 0 || sameSQLiteName(name, "rowid") ||
                sameSQLiteName(name, "oid") || sameSQLiteName(name, "_rowid_")) {
                unfit();
            }
            table.columns.push_back(std::move(name));
        }
        if (table.columns.empty()) unfit();
        const sqlite::Statement kind =
            sqlite::prepare(db_, "PRAGMA " + std::string(inputSchema) + ".table_list(" + quoted + ");");
        if (!kind || sqlite3_step(kind.get()) != SQLITE_ROW) unfit();
        table.withoutRowid = sqlite3_column_int(kind.get(), 4) != 0;
        const sqlite::Statement indexes =
            sqlite::prepare(db_, "PRAGMA " + std::string(inputSchema) + ".index_list(" + quoted + ");");
        if (!indexes) unfit();
        table.hasIndex = sqlite3_step(indexes.get()) == SQLITE_ROW;
    }

    RunContext& run_;
    sqlite3* db_;
    std::vector<InputTable> tables_;
    std::vector<InputIndex> indexes_;
    std::vector<std::string> views_;
    std::vector<std::string> triggers_;
    bool hasSequence_ = false;
};

// Builds the output from nothing: the input's schema, each table's rows copied in one INSERT
// (a ruled table's through the scrub function), then the remaining indexes and the triggers.
// Replaced values never reach the output file, and it holds no free page, so nothing of them
// can remain. Nothing when the input needs the copy and rewrite instead; a stop, a lock held
// past the wait and the closing check fail the run.
std::optional<ScrubMetrics> buildAfresh(RunContext& run) {
    AtomicOutputFile staged(run.job.outputPath);
    sqlite::OpenResult output = sqlite::open(std::filesystem::absolute(staged.writePath()),
                                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
    if (!output.ok()) return std::nullopt;
    sqlite3* db = output.db.get();
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    // Nobody else sees this file and a failed run deletes it: no journal, no waiting on the disk,
    // and neither triggers nor foreign-key actions while the rows go in.
    if (sqlite::exec(db, std::string("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF;") +
                             largeCacheSizePragma)) {
        return std::nullopt;
    }
    sqlite3_progress_handler(db, progressPollInstructions, &interruptWhenStopped, &run.stopToken);
    SQLiteRewriteFunction function = run.makeFunction();
    if (function.install(db) != SQLITE_OK) return std::nullopt;
    bool walFile = false;
    try {
        FreshBuild build(run, db);
        build.attachInput();
        build.readCatalogue();
        walFile = build.inputIsWAL();
        build.createSchema();
        build.copyUnruledTables();
        build.copyRuledTables(function);
        build.finishSchema();
        build.detachInput();
    } catch (const FreshBuildUnfit&) {
        return std::nullopt;
    }
    return run.finish(output, staged, walFile, function);
}

// MARK: Copying and rewriting

// The copy-and-rewrite scrub: every input the fresh build leaves alone comes this way.
ScrubMetrics copyAndRewrite(RunContext& run) {
    const ScrubJob& job = run.job;
    std::stop_token& stopToken = run.stopToken;

    sqlite::OpenResult input = sqlite::open(job.inputPath, SQLITE_OPEN_READONLY);
    if (!input.ok()) {
        if (input.db) fail(sqlite::errorMessage(input.db.get()));
        fail("Failed to open source SQLite");
    }
    AtomicOutputFile staged(job.outputPath);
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
        InputLockWait lockWait(run.inputLockWait);
        while (true) {
            if (stopToken.stop_requested()) {
                backup.reset();
                input.db.reset();
                output.db.reset();
                throw VeilbrookError::cancelled();
            }
            code = sqlite3_backup_step(backup.get(), backupPagesPerStep);
            if (code == SQLITE_OK) {
                lockWait.reset();
                continue;
            }
            if (code != SQLITE_BUSY && code != SQLITE_LOCKED) break;
            if (!lockWait.waitOnce()) break;
        }
        backup.reset();
        input.db.reset();
        if (code != SQLITE_DONE) {
            const std::string message = lockWait.gaveUp() ? lockWait.message() : sqlite::errorMessage(db);
            output.db.reset();
            fail("Backup step failed: " + message);
        }
    }
    // From here on the private copy has no journal: a failed run leaves it half rewritten, and
    // `staged` removes it.
    // Nobody else sees this copy and a failed run deletes it, so its rewrite needs no journal;
    // WAL is the one journal mode the file itself records, and it is given back at the end.
    const bool walFile = queryText(db, "PRAGMA journal_mode;") == "wal";
    execSQL(db, "PRAGMA journal_mode = OFF;");
    execSQL(db, largeCacheSizePragma);
    // Rewritten rows must neither wait on the disk nor set off triggers or foreign-key actions.
    execSQL(db, "PRAGMA foreign_keys = OFF;");
    execSQL(db, "PRAGMA synchronous = OFF;");
    const std::vector<Trigger> triggers = fetchTriggers(db);
    for (const Trigger& trigger : triggers) {
        execSQL(db, "DROP TRIGGER IF EXISTS " + sqlite::quoteIdentifier(trigger.name) + ";");
    }

    SQLiteRewriteFunction function = run.makeFunction();
    if (function.install(db) != SQLITE_OK) fail(sqlite::errorMessage(db));
    const SQLiteVirtualTables virtualTables = SQLiteVirtualTables::read(db);
    RowPhase phase{.db = db,
                   .inputPath = job.inputPath,
                   .threads = job.threads,
                   .scrubber = job.scrubber,
                   .tables = job.tables,
                   .virtualTables = virtualTables,
                   .function = function,
                   .stopToken = stopToken,
                   .indexesToRebuild = {}};
    for (const TableSchema& table : job.tables) phase.rewrite(table);
    phase.rebuildFullTextIndexes();

    for (const Trigger& trigger : triggers) execSQL(db, trigger.sql + ";");
    // The copy still holds what the input had deleted and what the rewrite replaced, in free
    // pages and in the unused space of pages: building the file afresh leaves none of it.
    execSQL(db, rebuildCacheSizePragma);
    sqlite3_progress_handler(db, progressPollInstructions, &interruptWhenStopped, &stopToken);
    if (auto message = sqlite::exec(db, "VACUUM;")) {
        phase.throwIfCancelled();
        fail(*message);
    }
    execSQL(db, largeCacheSizePragma);
    return run.finish(output, staged, walFile, function);
}

}  // namespace

ScrubMetrics scrub(const ScrubJob& job, std::chrono::milliseconds inputLockWait, ScrubMethod method) {
    RunContext run(job, inputLockWait);
    if (method == ScrubMethod::buildAfreshWhereItCan) {
        if (std::optional<ScrubMetrics> built = buildAfresh(run)) return *built;
    }
    // The fresh build's progress reports were the first of this run's: they are not sent again.
    run.reportsToSkip = run.reportsSent;
    return copyAndRewrite(run);
}

}  // namespace veilbrook::SQLiteStreamEngine
