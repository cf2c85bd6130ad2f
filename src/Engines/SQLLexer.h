#pragma once

// Where SQL statements end in dump text, fed piece by piece (a line at a time): the lexer
// knows single-quoted strings (backslash escapes in MySQL and in PostgreSQL E'' strings),
// double-quoted and backquoted names, "--" comments (and MySQL's "#"), "/* */" comments
// (nested in PostgreSQL) and PostgreSQL dollar quotes, so a terminator inside any of them
// ends nothing. It works on bytes: every byte it looks for is ASCII.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Engines/SQLInsertParser.h"

namespace veilbrook {

class SQLLexer {
public:
    enum class State { code, singleQuoted, escapeQuoted, doubleQuoted, backquoted, lineComment, blockComment, dollarQuoted };

    explicit SQLLexer(SQLInsertParser::Dialect dialect) noexcept : dialect_(dialect) {}

    // Scans `text` from the current state. Returns the index just past the first terminator met
    // in code (the state is then code again, with nothing significant seen), or npos when the
    // text ends first.
    std::size_t scan(std::string_view text);

    // MySQL's client command DELIMITER sets another terminator; ";" by default.
    void setTerminator(std::string_view terminator) { terminator_ = terminator; }
    std::string_view terminator() const noexcept { return terminator_; }

    State state() const noexcept { return state_; }
    // Code other than blanks and comments was seen since the last terminator.
    bool sawStatement() const noexcept { return significant_; }
    // Between statements: nothing significant seen and no string or comment open.
    bool isBetweenStatements() const noexcept {
        return !significant_ && (state_ == State::code || state_ == State::lineComment);
    }
    // Inside a string or a quoted name (not a comment).
    bool isInQuotes() const noexcept {
        return state_ == State::singleQuoted || state_ == State::escapeQuoted || state_ == State::doubleQuoted ||
               state_ == State::backquoted || state_ == State::dollarQuoted;
    }
    // Parentheses open in code since the last terminator.
    std::int64_t depth() const noexcept { return depth_; }
    // The last significant code byte (0 when none).
    char lastSignificant() const noexcept { return lastSignificant_; }

    // Counts, since the last call to `clearQuoteCloseFlags`: a single-quoted string closed
    // after it had been open across a line break and was followed by a byte a value cannot
    // continue with (as when an odd quote shifted every later string).
    bool sawStrayTextAfterMultiLineString() const noexcept { return strayAfterString_; }
    void clearQuoteCloseFlags() noexcept { strayAfterString_ = false; }

    // Blanks and comments only, every comment closed: what may follow a terminator on its line.
    static bool holdsOnlyBlanksAndComments(std::string_view text, SQLInsertParser::Dialect dialect);

    // Back to the start state, keeping the terminator.
    void reset() noexcept;

private:
    void enterCode(char closing) noexcept;

    SQLInsertParser::Dialect dialect_;
    std::string terminator_ = ";";
    State state_ = State::code;
    bool significant_ = false;
    std::int64_t depth_ = 0;
    int commentDepth_ = 0;
    std::string dollarTag_;
    char lastSignificant_ = 0;
    char previous_ = 0;        // the last two bytes scanned, for E'…' and "$tag$"
    char beforePrevious_ = 0;
    bool stringSpansLines_ = false;
    bool checkAfterString_ = false;
    bool strayAfterString_ = false;
};

}  // namespace veilbrook
