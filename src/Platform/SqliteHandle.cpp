/*
 * Turns the raw handles and messages of SQLite's C API into owners and strings. A caller opens a
 * connection, prepares a statement on it, binds values, reads columns and asks errorMessage when a
 * step fails. Statements must be released before their connection, because sqlite3_close refuses
 * to close it while one is unfinalized.
 */
#include "Platform/SqliteHandle.h"

#include <cstring>

namespace veilbrook::sqlite {

OpenResult open(const std::filesystem::path& path, int flags) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    return {Database(raw), code};
}

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Statement();
    }
    return Statement(raw);
}

std::string errorMessage(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "unknown error";
}

std::optional<std::string> exec(sqlite3* db, const std::string& sql) {
    char* raw = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &raw) == SQLITE_OK) {
        sqlite3_free(raw);
        return std::nullopt;
    }
    // SQLite allocated the message, so sqlite3_free releases it, even if copying it into the
    // string throws.
    const std::unique_ptr<char, decltype(&sqlite3_free)> message(raw, &sqlite3_free);
    return message ? std::string(message.get()) : errorMessage(db);
}

sqlite3_destructor_type transientDestructor() noexcept {
    static const sqlite3_destructor_type marker = SQLITE_TRANSIENT;
    return marker;
}

std::string quoteIdentifier(const std::string& name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '"';
    for (char c : name) {
        // A name such as a"b comes out as "a""b", so its quote cannot end the identifier early.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

int bindText(sqlite3_stmt* statement, int position, const std::string& text) {
    // Parameter positions count from 1, whereas the column index in columnText counts from 0.
    return sqlite3_bind_text64(statement, position, text.data(), text.size(), transientDestructor(), SQLITE_UTF8);
}

std::optional<std::string> columnText(sqlite3_stmt* statement, int index) {
    // Asked before sqlite3_column_text, which may convert the value and leave its reported type
    // undefined.
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
    const unsigned char* text = sqlite3_column_text(statement, index);
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text));
}

}  // namespace veilbrook::sqlite
