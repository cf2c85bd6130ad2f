#pragma once

// Building and reading small SQLite files in tests, straight through the C library so that the
// checks do not depend on the engine under test.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SqliteHandle.h"

namespace veilbrook::testing {

using QueryRow = std::vector<std::optional<std::string>>;

// Creates (or extends) the database at `path` by running `script`.
inline void runScript(const std::filesystem::path& path, const std::string& script) {
    sqlite::OpenResult opened = sqlite::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.ok()) << path;
    const auto failure = sqlite::exec(opened.db.get(), script);
    ASSERT_FALSE(failure.has_value()) << *failure;
}

// Every row of `sql`, each value as its text (nullopt for NULL), read through a read-only handle.
inline std::vector<QueryRow> query(const std::filesystem::path& path, const std::string& sql) {
    sqlite::OpenResult opened = sqlite::open(path, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(opened.ok()) << path;
    if (!opened.ok()) return {};
    const sqlite::Statement statement = sqlite::prepare(opened.db.get(), sql);
    EXPECT_TRUE(statement) << sql << ": " << sqlite::errorMessage(opened.db.get());
    if (!statement) return {};
    std::vector<QueryRow> rows;
    int code = SQLITE_OK;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        QueryRow row;
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            row.push_back(sqlite::columnText(statement.get(), i));
        }
        rows.push_back(std::move(row));
    }
    EXPECT_EQ(code, SQLITE_DONE) << sql;
    return rows;
}

// The single value of a one-row, one-column query.
inline std::optional<std::string> queryValue(const std::filesystem::path& path, const std::string& sql) {
    const auto rows = query(path, sql);
    EXPECT_EQ(rows.size(), 1u) << sql;
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
}

}  // namespace veilbrook::testing
