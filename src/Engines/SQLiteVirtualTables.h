#pragma once

// What an SQLite file says about its virtual tables: which tables are the shadow tables that
// hold a virtual table's data (a full-text table's "_data", "_idx", "_content", "_docsize",
// "_config", …), and for each full-text table where its text lives: in its own content table, in
// another table ("external content"), or nowhere ("contentless").

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilbrook {

struct SQLiteVirtualTable {
    enum class Content { own, external, none };

    std::string name;
    std::string module;  // lowercased: "fts5", "fts4", "rtree", …
    Content content = Content::own;
    std::string contentTable;  // for external content

    bool isFullText() const noexcept { return module == "fts3" || module == "fts4" || module == "fts5"; }
};

// The module and content option of a "CREATE VIRTUAL TABLE" statement; nothing when the text
// is not one.
std::optional<SQLiteVirtualTable> parseVirtualTableSQL(std::string_view name, std::string_view sql);

// ASCII case-insensitive equality, as SQLite compares names.
bool sameSQLiteName(std::string_view a, std::string_view b) noexcept;

class SQLiteVirtualTables {
public:
    // Reads the catalogue of `db`. A catalogue that cannot be read gives no virtual tables.
    static SQLiteVirtualTables read(sqlite3* db);

    bool isShadowTable(std::string_view name) const;
    // The virtual table that owns the shadow table `name` (the longest "<owner>_" prefix).
    std::optional<std::string> ownerOfShadowTable(std::string_view name) const;
    const SQLiteVirtualTable* find(std::string_view name) const;
    const std::vector<SQLiteVirtualTable>& tables() const noexcept { return tables_; }

private:
    std::vector<SQLiteVirtualTable> tables_;
    std::vector<std::string> shadowNames_;
};

}  // namespace veilbrook
