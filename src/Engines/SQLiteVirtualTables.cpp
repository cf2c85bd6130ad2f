/*
 * Finds a database's virtual tables by parsing the SQL stored in its catalogue, and answers
 * questions about shadow tables from the result. read() runs two queries: one passes each stored
 * statement to parseVirtualTableSQL, which tokenizes it and walks the tokens with one index, and
 * the other collects the shadow table names. The lookups then scan those two vectors and need no
 * database handle.
 */
#include "Engines/SQLiteVirtualTables.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "Platform/SqliteHandle.h"

namespace veilbrook {

namespace {

// Folds A to Z alone, whatever the locale, so bytes of a UTF-8 name from 0x80 up pass unchanged.
char lowerASCII(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lowerASCII);
    return result;
}

// One token of SQL text: a word, a quoted name or string (unquoted), or one punctuation byte.
struct Token {
    std::string text;
    bool quoted = false;
    bool punctuation = false;

    // A quoted token never matches a keyword, so a table named "using" is not taken for the USING
    // that follows the name.
    bool is(std::string_view word) const { return !quoted && !punctuation && sameSQLiteName(text, word); }
    bool isPunct(char c) const { return punctuation && text.size() == 1 && text[0] == c; }
};

bool isWordByte(char c) noexcept {
    // Where char is signed, a byte such as 0xC3 is negative and would fail the test against 0x80;
    // the cast keeps UTF-8 names in one token.
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '$' ||
           u >= 0x80;
}

// Splits SQL into tokens, leaving out white space and comments.
std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            Token token{.quoted = true};
            ++i;
            while (i < sql.size()) {
                if (sql[i] == close) {
                    // A doubled quote stands for one; brackets have no escape.
                    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
                        token.text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                token.text += sql[i++];
            }
            // Pushed even when its text is empty: the '' in content='' has to reach the parser as
            // a token. An unclosed quote takes the rest of the SQL.
            tokens.push_back(std::move(token));
        } else if (isWordByte(c)) {
            const std::size_t start = i;
            while (i < sql.size() && isWordByte(sql[i])) ++i;
            tokens.push_back({.text = std::string(sql.substr(start, i - start))});
        } else {
            tokens.push_back({.text = std::string(1, c), .punctuation = true});
            ++i;
        }
    }
    return tokens;
}

}  // namespace

bool sameSQLiteName(std::string_view a, std::string_view b) noexcept {
    // The sizes are compared first because std::equal takes its length from a and would read past
    // the end of a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

std::optional<SQLiteVirtualTable> parseVirtualTableSQL(std::string_view name, std::string_view sql) {
    const std::vector<Token> tokens = tokenize(sql);
    // CREATE VIRTUAL TABLE [IF NOT EXISTS] [schema .] name USING module [( arguments )]
    std::size_t i = 0;
    auto next = [&](std::string_view word) {
        const bool matches = i < tokens.size() && tokens[i].is(word);
        if (matches) ++i;
        return matches;
    };
    if (!next("create") || !next("virtual") || !next("table")) return std::nullopt;
    if (next("if") && (!next("not") || !next("exists"))) return std::nullopt;
    // Passed over unread, because the name comes from the caller. For main.docs this step leaves
    // the index on the dot, and the += 2 passes the dot and docs.
    ++i;  // the name, or the schema before a dot
    if (i < tokens.size() && tokens[i].isPunct('.')) i += 2;
    if (!next("using") || i >= tokens.size()) return std::nullopt;

    SQLiteVirtualTable table;
    table.name = std::string(name);
    table.module = lowered(tokens[i++].text);
    if (i >= tokens.size() || !tokens[i].isPunct('(')) return table;
    ++i;

    // Arguments split at commas outside parentheses; only "content = value" matters here.
    int depth = 0;
    std::vector<const Token*> argument;
    auto finishArgument = [&] {
        // content=docs gives external with contentTable docs, while content='' or a missing value
        // gives none. A later content argument overwrites an earlier one.
        if (argument.size() >= 2 && argument[0]->is("content") && argument[1]->isPunct('=')) {
            table.contentTable = argument.size() >= 3 ? argument[2]->text : std::string();
            table.content = table.contentTable.empty() ? SQLiteVirtualTable::Content::none
                                                       : SQLiteVirtualTable::Content::external;
        }
        argument.clear();
    };
    for (; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (token.isPunct('(')) ++depth;
        // depth is compared before it is lowered: in (a(b), c) the first closing parenthesis sees
        // 1 and the loop goes on, the second sees 0 and ends the list.
        if (token.isPunct(')') && depth-- == 0) break;
        if (token.isPunct(',') && depth == 0) {
            finishArgument();
            continue;
        }
        argument.push_back(&token);
    }
    finishArgument();
    return table;
}

SQLiteVirtualTables SQLiteVirtualTables::read(sqlite3* db) {
    SQLiteVirtualTables result;
    if (const sqlite::Statement statement = sqlite::prepare(
            db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%';")) {
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            const auto name = sqlite::columnText(statement.get(), 0);
            const auto sql = sqlite::columnText(statement.get(), 1);
            if (!name || !sql) continue;
            if (auto table = parseVirtualTableSQL(*name, *sql)) result.tables_.push_back(std::move(*table));
        }
    }
    // SQLite itself knows which tables each module declares as its shadow tables.
    if (const sqlite::Statement statement =
            sqlite::prepare(db, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'shadow';")) {
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            if (auto name = sqlite::columnText(statement.get(), 0)) result.shadowNames_.push_back(std::move(*name));
        }
    }
    return result;
}

bool SQLiteVirtualTables::isShadowTable(std::string_view name) const {
    return std::any_of(shadowNames_.begin(), shadowNames_.end(),
                       [&](const std::string& shadow) { return sameSQLiteName(shadow, name); });
}

std::optional<std::string> SQLiteVirtualTables::ownerOfShadowTable(std::string_view name) const {
    const SQLiteVirtualTable* owner = nullptr;
    for (const SQLiteVirtualTable& table : tables_) {
        // Needs an underscore after the owner's name and at least one byte after that, which also
        // keeps the index in range. With tables docs and docs_fts, docs_fts_data matches both and
        // the longer docs_fts wins. The match is by name alone; isShadowTable is not consulted.
        const bool prefix = name.size() > table.name.size() + 1 && name[table.name.size()] == '_' &&
                            sameSQLiteName(name.substr(0, table.name.size()), table.name);
        if (prefix && (!owner || table.name.size() > owner->name.size())) owner = &table;
    }
    if (!owner) return std::nullopt;
    return owner->name;
}

// The pointer leads into tables_, so it lasts only as long as this object and its vector stay
// unchanged.
const SQLiteVirtualTable* SQLiteVirtualTables::find(std::string_view name) const {
    for (const SQLiteVirtualTable& table : tables_) {
        if (sameSQLiteName(table.name, name)) return &table;
    }
    return nullptr;
}

}  // namespace veilbrook
