#pragma once

// RAII owners for SQLite connections, prepared statements and online backups, so every handle
// is closed on every path, errors and cancellation included.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace veilbrook::sqlite {

struct DatabaseCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
struct BackupFinisher {
    void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};

using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
using Backup = std::unique_ptr<sqlite3_backup, BackupFinisher>;

// The outcome of sqlite3_open_v2: the handle (if SQLite made one) and its result code. A handle
// that came back with an error still holds the message and must be closed, which `Database` does.
struct OpenResult {
    Database db;
    int code = SQLITE_ERROR;

    bool ok() const noexcept { return code == SQLITE_OK && db != nullptr; }
};

OpenResult open(const std::filesystem::path& path, int flags);

// Prepares `sql`; an empty Statement when it fails (the message stays on the connection).
Statement prepare(sqlite3* db, const std::string& sql);

// SQLite's message for the connection's last failure.
std::string errorMessage(sqlite3* db);

// A table, column or trigger name as an SQL identifier: in double quotes, inner quotes doubled.
std::string quoteIdentifier(const std::string& name);

// Runs `sql` (one statement or a script) through sqlite3_exec. Nothing on success; on failure
// the message sqlite3_exec returned (freed here), or the connection's message when it gave none.
std::optional<std::string> exec(sqlite3* db, const std::string& sql);

// SQLite's "transient" destructor marker: the library copies a bound text or blob before the
// bind call returns, so the caller's buffer may change or go away right after.
sqlite3_destructor_type transientDestructor() noexcept;

// Binds `text` (copied by SQLite) to parameter `position`; returns SQLite's result code.
int bindText(sqlite3_stmt* statement, int position, const std::string& text);

// The text form of result column `index` up to its first zero byte; nothing for NULL or no text.
std::optional<std::string> columnText(sqlite3_stmt* statement, int index);

}  // namespace veilbrook::sqlite
