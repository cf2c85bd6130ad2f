#pragma once

// The SQL text of a plain PostgreSQL dump outside table data, as psql reads it: where a string,
// quoted name, dollar-quoted body (a function's, for instance) or block comment runs on past
// the end of a line, the next line is part of it and no statement of its own, so an INSERT or
// COPY written inside a function body is schema, never data. Also reads psql's \connect lines.

#include <optional>
#include <string>
#include <string_view>

namespace veilbrook::PostgresStreamEngine {

class DumpTextState {
public:
    // Scans one line of text that is no table data.
    void scan(std::string_view line);
    // The next line starts inside a literal, a quoted name, a body or a comment.
    bool isInsideLiteral() const noexcept { return state_ != State::none; }

private:
    enum class State { none, string, escapeString, quotedName, dollarQuoted, blockComment };

    // Scans from `i` in state none; returns where the state changed, or the line's size.
    std::size_t scanOutside(std::string_view line, std::size_t i);

    State state_ = State::none;
    std::string dollarTag_;
    int commentDepth_ = 0;
    // SET standard_conforming_strings = off makes a backslash escape a quote in every string.
    bool standardConformingStrings_ = true;
};

// The database a psql \connect (or \c) line switches to: its first argument after an optional
// -reuse-previous=..., a quoted name or a connection string's dbname. Absent for any other line
// and for a \connect that keeps the current database.
std::optional<std::string> connectedDatabase(std::string_view line);

}  // namespace veilbrook::PostgresStreamEngine
