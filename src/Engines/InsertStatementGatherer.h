#pragma once

// Gathers the data statements (INSERT / REPLACE … VALUES, LOAD DATA) of a SQL dump, also when
// they span several lines, as mariadb-dump (one tuple per line after a line ending in VALUES)
// and pg_dump --inserts (line breaks inside string values) write them, so that the engines
// parse and rebuild them as one statement.
//
// An engine feeds it lines as its line reader hands them out, each with its LF; a line is
// a candidate only where a statement starts (`SQLInsertParser::isDataStatementStart`):
//   - passThrough: the line starts no data statement; the engine treats it as an ordinary line.
//   - needMoreLines: the gatherer kept a copy of the line; nothing is to be written yet.
//   - complete: `statementText()` holds the whole statement (the fed line itself for a
//     single-line statement, with the rest of its last line). `parsedInsert()` is its parse,
//     or null when `problem()` says why it cannot be rewritten.
// The end of a statement is found with a real lexer state (strings, quoted names, comments,
// dollar quotes), and it is bounded: a statement that does not end where a well-formed one
// would (a later line starts another data statement, or a string open across a line break
// closes into text no value can continue with, or it grows past the 1 GiB neither server
// accepts) completes at once as `malformed`, so it never swallows the rest of the file. At the end of the input `finish()` completes a statement still
// being gathered; unless it is whole but for its terminator, it is `endsInsideStatement`.
//
// Fail closed: the engines fail the run for `malformed` and `endsInsideStatement` statements,
// and for `unparsable` ones whose table has active rules or cannot be read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Engines/SQLInsertParser.h"
#include "Engines/SQLLexer.h"

namespace veilbrook {

class InsertStatementGatherer {
public:
    enum class Status { passThrough, needMoreLines, complete };
    enum class Problem { none, unparsable, malformed, endsInsideStatement, readsRowsFromOutside };

    explicit InsertStatementGatherer(SQLInsertParser::Dialect dialect) noexcept;

    // Statements whose target table passes this test are only copied: their end is found and
    // their tuples counted, but their values are not collected (`parsedInsert()` stays null and
    // `copiedRowCount()` holds the count). Without a test every statement is parsed.
    void setCopiedTableTest(std::function<bool(std::string_view table)> isCopied) { isCopied_ = std::move(isCopied); }

    // With this set, a copied statement on one line whose text ends with the terminator
    // completes at once, unread: `isCountDeferred()`. Its caller reads it later with a
    // DeferredLineReader, which says whether it completes so, and otherwise reads it again
    // without deferring.
    void setDefersCopiedCounts(bool defers) noexcept { defersCopiedCounts_ = defers; }
    bool isCountDeferred() const noexcept { return countDeferred_; }

    // `line` need only stay valid until the statement it completes has been handled.
    Status feed(std::string_view line);
    // At the end of the input: true when a statement was still being gathered; it is now
    // complete, as far as it goes.
    bool finish();

    // Lines are being gathered: every further line must be fed.
    bool isGathering() const noexcept { return gathering_; }

    // The completed statement, valid until the next `feed` or `finish`.
    std::string_view statementText() const noexcept { return statementText_; }
    const SQLInsertParser::ParsedInsert* parsedInsert() const noexcept { return hasParse_ ? &parsed_ : nullptr; }
    // The completed statement was only copied (see `setCopiedTableTest`) and reads well formed.
    bool isCopiedThrough() const noexcept { return copying_ && problem_ == Problem::none; }
    std::int64_t copiedRowCount() const noexcept { return copiedRows_; }
    Problem problem() const noexcept { return problem_; }
    // The table the completed statement writes to, also when it does not parse.
    std::optional<std::string> targetTable() const;
    // How many lines the completed statement spans (its first line is the current line minus
    // this count plus one).
    std::int64_t lineCount() const noexcept { return lineCount_; }

private:
    // How a statement reads: parsed into `parsed_`, or only counted while copying.
    struct Reading {
        bool isTupleListOpen = false;
        std::string_view suffix;
        bool isWellFormed = false;
    };
    std::optional<Reading> read(std::string_view text, bool spansLines);

    Status complete(std::string_view text, Problem problem);
    Status completeGathered();
    Status startGathering(std::string_view line);

    SQLInsertParser::Dialect dialect_;
    SQLLexer lexer_;
    bool gathering_ = false;
    std::string buffer_;
    std::string_view statementText_;
    SQLInsertParser::ParsedInsert parsed_;
    bool hasParse_ = false;
    std::function<bool(std::string_view)> isCopied_;
    // The target table the copied-table test is asked about, kept for its storage.
    std::string table_;
    bool copying_ = false;
    bool defersCopiedCounts_ = false;
    bool countDeferred_ = false;
    std::int64_t copiedRows_ = 0;
    Problem problem_ = Problem::none;
    std::int64_t lineCount_ = 0;
};

// Reads the one-line statements a reader deferred (see `setDefersCopiedCounts`), one after the
// other, through one gatherer kept for its storage.
class DeferredLineReader {
public:
    explicit DeferredLineReader(SQLInsertParser::Dialect dialect);

    // `line` fed where a statement starts, as a copied statement: the gatherer as the statement
    // completed on it, valid until the next call; null when it does not complete there.
    const InsertStatementGatherer* read(std::string_view line);

private:
    InsertStatementGatherer gatherer_;
};

// The user-facing reason for a statement problem, for the engines' error messages.
std::string_view describeStatementProblem(InsertStatementGatherer::Problem problem) noexcept;

}  // namespace veilbrook
