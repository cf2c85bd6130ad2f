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
#include "Engines/SQLiteFreshBuild.h"
#include "Engines/SQLiteRewriteFunction.h"
#include "Engines/SQLiteScrubRun.h"
#include "Engines/SQLiteVirtualTables.h"
#include "Models/VeilbrookError.h"
#include "Platform/AtomicOutputFile.h"
#include "Platform/Clock.h"
#include "Platform/SqliteHandle.h"

namespace veilbrook::SQLiteStreamEngine {

using namespace SQLiteScrubRun;

namespace {

constexpr int sampleRowLimit = 50;
constexpr std::size_t keptSampleRowCount = 20;
constexpr int backupPagesPerStep = 256;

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

// MARK: Rewriting one table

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

struct RowPhase {
    // The private copy's rows are those of the input, which the fakes made ahead read.
    const RunContext& run;
    sqlite3* db;
    const SQLiteVirtualTables& virtualTables;
    SQLiteRewriteFunction& function;
    // Full-text tables whose index must be built again from their rewritten text, in order.
    std::vector<std::string> indexesToRebuild;

    const TableSchema* givenTable(std::string_view name) const {
        for (const TableSchema& table : run.job.tables) {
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
        // The statements and the database are released while a stop unwinds.
        run.throwIfCancelled();

        if (run.stepRewritingTable(update.get(), table, selectSQL, std::move(rules), function) != SQLITE_DONE) {
            function.rethrowCaughtFailure([] { throw VeilbrookError::cancelled(); });
            fail("UPDATE failed on " + table.name + ": " + sqlite::errorMessage(db));
        }
        for (const Index& index : indexes) execSQL(db, index.sql + ";");
    }

    void rebuildFullTextIndexes() {
        for (const std::string& name : indexesToRebuild) {
            run.throwIfCancelled();
            const std::string quoted = sqlite::quoteIdentifier(name);
            execSQL(db, "INSERT INTO " + quoted + "(" + quoted + ") VALUES('rebuild');");
        }
    }
};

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
    RowPhase phase{.run = run, .db = db, .virtualTables = virtualTables, .function = function, .indexesToRebuild = {}};
    for (const TableSchema& table : job.tables) phase.rewrite(table);
    phase.rebuildFullTextIndexes();

    for (const Trigger& trigger : triggers) execSQL(db, trigger.sql + ";");
    // The copy still holds what the input had deleted and what the rewrite replaced, in free
    // pages and in the unused space of pages: building the file afresh leaves none of it.
    execSQL(db, rebuildCacheSizePragma);
    sqlite3_progress_handler(db, progressPollInstructions, &interruptWhenStopped, &stopToken);
    if (auto message = sqlite::exec(db, "VACUUM;")) {
        run.throwIfCancelled();
        fail(*message);
    }
    execSQL(db, largeCacheSizePragma);
    return run.finish(output, staged, walFile, function);
}

}  // namespace

ScrubMetrics scrub(const ScrubJob& job, std::chrono::milliseconds inputLockWait, ScrubMethod method) {
    RunContext run(job, inputLockWait);
    if (method != ScrubMethod::copyAndRewrite) {
        if (std::optional<ScrubMetrics> built = buildAfresh(run)) return *built;
        if (method == ScrubMethod::buildAfreshOnly) fail("The input cannot be built afresh.");
    }
    // The fresh build's progress reports were the first of this run's: they are not sent again.
    run.reportsToSkip = run.reportsSent;
    return copyAndRewrite(run);
}

}  // namespace veilbrook::SQLiteStreamEngine
