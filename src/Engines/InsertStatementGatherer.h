#pragma once

// Gathers INSERT statements that span several lines, as mariadb-dump (one tuple per line after
// a line ending in VALUES) and pg_dump --inserts (line breaks inside string values) write them,
// so that the engines parse and rebuild them as one statement instead of copying them through.
//
// An engine feeds it lines as its line reader hands them out, each with its LF:
//   - passThrough: the line is no INSERT, or one that does not parse; the engine treats it as
//     an ordinary line.
//   - needMoreLines: the gatherer kept a copy of the line; nothing is to be written yet.
//   - complete: `statementText()` holds the whole statement (the fed line itself for a
//     single-line statement) and `parsedInsert()` its parse, or null when the gathered
//     statement does not parse and is to be written back verbatim.
// At the end of the input `finish()` completes a statement that never ended.
// A line that is whole by itself (its quotes and parentheses closed, not ending in VALUES or a
// comma) is parsed exactly as a single line; memory grows only with the largest statement.

#include <string>
#include <string_view>

#include "Engines/SQLInsertParser.h"

namespace veilbrook {

class InsertStatementGatherer {
public:
    enum class Status { passThrough, needMoreLines, complete };

    explicit InsertStatementGatherer(SQLInsertParser::Dialect dialect) noexcept;

    // `line` need only stay valid until the statement it completes has been handled.
    Status feed(std::string_view line);
    // At the end of the input: true when a statement was still being gathered; it is now
    // complete, as far as it goes.
    bool finish();

    // Lines are being gathered: every further line must be fed.
    bool isGathering() const noexcept { return gathering_; }

    // The completed statement, valid until the next `feed` or `finish`.
    std::string_view statementText() const noexcept { return statementText_; }
    const SQLInsertParser::ParsedInsert* parsedInsert() const noexcept { return hasParsed_ ? &parsed_ : nullptr; }

private:
    // Quote and parenthesis state at the end of the text scanned so far.
    struct QuoteTracker {
        enum class Quote { none, single, singleWithBackslashes, doubleQuote, backquote };
        Quote quote = Quote::none;
        std::size_t depth = 0;
        char lastSignificant = 0;  // the last byte that is not a blank, tab, CR or LF
        char previous = 0;         // the two bytes before the next one, for the E'…' prefix
        char beforePrevious = 0;

        void scan(std::string_view text, SQLInsertParser::Dialect dialect) noexcept;
        // A ";" outside quotes at the end: the statement ends here.
        bool endsStatement() const noexcept { return quote == Quote::none && lastSignificant == ';'; }
        // The statement goes on after `text`, the text this tracker has just scanned.
        bool continuesAfter(std::string_view text) const noexcept;
    };

    Status completeGathered();
    Status startGathering(std::string_view line, const QuoteTracker& tracker);

    SQLInsertParser::Dialect dialect_;
    bool gathering_ = false;
    std::string buffer_;
    QuoteTracker tracker_;
    std::string_view statementText_;
    SQLInsertParser::ParsedInsert parsed_;
    bool hasParsed_ = false;
};

}  // namespace veilbrook
