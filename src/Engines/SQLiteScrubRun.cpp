/*
 * Turns SQLite errors into exceptions and supplies the name lists, active rules and stop polling
 * that a scrub works with. The helpers keep no state between calls. A failed statement throws at
 * once, but verifyIntegrity returns false so that finish can test for cancellation before blaming
 * the file.
 */
#include "Engines/SQLiteScrubRun.h"

#include <algorithm>
#include <cstdio>

#include "Engines/SQLiteVirtualTables.h"

namespace veilbrook::SQLiteScrubRun {

[[noreturn]] void fail(const std::string& detail) { throw VeilbrookError::sqliteError(detail); }

void execSQL(sqlite3* db, const std::string& sql) {
    if (auto message = sqlite::exec(db, sql)) fail(*message);
}

bool verifyIntegrity(sqlite3* db) {
    const sqlite::Statement statement = sqlite::prepare(db, "PRAGMA integrity_check;");
    // An interrupted check also yields no row, so false alone doesn't prove damage.
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return false;
    const auto verdict = sqlite::columnText(statement.get(), 0);
    if (!verdict) return false;
    std::string lowered = *verdict;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return lowered == "ok";
}

std::string joinedQuotedNames(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += sqlite::quoteIdentifier(names[i]);
    }
    return joined;
}

// "10" for ten seconds, "0.5" for half of one.
std::string secondsText(std::chrono::milliseconds duration) {
    char text[32];
    // %g drops trailing zeros and keeps six significant digits: 1500 ms gives "1.5", 1234567 ms
    // gives "1234.57".
    std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(duration).count());
    return text;
}

int interruptWhenStopped(void* stopToken) {
    // A nonzero result makes SQLite abort the running statement; the token must outlive the
    // handler's registration.
    return static_cast<const std::stop_token*>(stopToken)->stop_requested() ? 1 : 0;
}

std::vector<ActiveColumn> activeColumns(const TableSchema& table) {
    std::vector<ActiveColumn> active;
    for (const ColumnRule& rule : table.columns) {
        // The pointer refers into table.columns, so the table must outlive the result, unmodified.
        if (rule.isActiveScrub()) active.push_back({rule.columnName, &rule});
    }
    return active;
}

bool hasActiveColumn(const std::vector<ActiveColumn>& active, std::string_view name) {
    return std::any_of(active.begin(), active.end(),
                       [&](const ActiveColumn& column) { return sameSQLiteName(column.name, name); });
}

}  // namespace veilbrook::SQLiteScrubRun
