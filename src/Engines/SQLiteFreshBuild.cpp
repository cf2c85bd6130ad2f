#include "Engines/SQLiteFreshBuild.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Engines/SQLTextScan.h"
#include "Engines/SQLiteVirtualTables.h"

namespace veilbrook::SQLiteScrubRun {

namespace {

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

    std::string inputPragma(const std::string& name) const { return pragma(inputSchema, name); }
    std::string mainPragma(const std::string& name) const { return pragma("main", name); }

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
                if (!sql || sqlscan::startsWithNoCase(name, "SQLITE_") ||
                    sqlscan::startsWithNoCase(*sql, "CREATE VIRTUAL")) {
                    unfit();
                }
                tables_.push_back({.name = std::move(name), .sql = *sql});
            } else if (type == "index") {
                // An index SQLite made for a constraint comes back with its table.
                if (sql) {
                    indexes_.push_back({.tableName = std::move(tableName),
                                        .sql = *sql,
                                        .unique = sqlscan::startsWithNoCase(*sql, "CREATE UNIQUE")});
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
            run_.throwIfCancelled();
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

            const std::string selectSQL =
                "SELECT " + joinedQuotedNames(activeNames) + " FROM " + quoted + " NOT INDEXED;";
            // unfit() tells a stop from a failed statement.
            if (run_.stepRewritingTable(insert.get(), schema, selectSQL, std::move(rules), function) != SQLITE_DONE) {
                unfit();
            }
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
            run_.throwIfCancelled();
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

    std::string pragma(std::string_view schema, const std::string& name) const {
        const sqlite::Statement statement = sqlite::prepare(db_, "PRAGMA " + std::string(schema) + "." + name + ";");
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

}  // namespace

std::optional<ScrubMetrics> buildAfresh(RunContext& run) {
    // Without a row to scrub, copying the pages and rebuilding the copy is the faster way.
    if (std::none_of(run.job.tables.begin(), run.job.tables.end(),
                     [](const TableSchema& table) { return !activeColumns(table).empty(); })) {
        return std::nullopt;
    }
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

}  // namespace veilbrook::SQLiteScrubRun
