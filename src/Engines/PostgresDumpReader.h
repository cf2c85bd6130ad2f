#pragma once

// Reads a plain PostgreSQL dump line by line into what the inspection and the scrub act on:
// text that is no table data, COPY blocks with their data records, INSERT statements, and the
// database that psql's \connect lines switch to. Both passes read the dump through this one
// reader, so the scrub sees exactly the data the inspection listed.
//   - Statements are followed with the shared SQL lexer: an INSERT or COPY counts only where a
//     statement starts, never inside a function body, a string or a comment.
//   - CREATE TABLE statements are read for their columns, which name the values of an INSERT
//     or COPY written without a column list.
//   - Fails closed: a dump that ends inside a COPY block, a CSV record or an INSERT statement,
//     and a COPY whose data this reader cannot read, throw a VeilbrookError naming the table
//     and line. Which other statements fail depends on the rules, and is the caller's to decide.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engines/CreateTableReader.h"
#include "Engines/InsertStatementGatherer.h"
#include "Engines/PostgresCopyBlock.h"
#include "Engines/SQLLexer.h"

namespace veilbrook::PostgresStreamEngine {

class PostgresDumpReader {
public:
    enum class Event {
        // The line was kept: a statement or a CSV record goes on. Nothing to write yet.
        pending,
        // `text()` is no table data (DDL, comments, settings, a COPY's header line).
        passThrough,
        // `text()` is a COPY statement that opens the block `block()`.
        copyStart,
        // `text()` is one data record of `block()`.
        copyRecord,
        // `text()` is the end marker of `block()`; the block is over after this event.
        copyEnd,
        // `text()` is an INSERT statement: see `gatherer()`.
        insertStatement,
        // `text()` is a line on which an INSERT starts after another statement, where it cannot
        // be gathered; `misplacedTable()` names its table when it can be read.
        misplacedData,
    };

    PostgresDumpReader();

    // INSERT statements of tables that pass this test are only copied: their end is found but
    // their values are not collected (see InsertStatementGatherer::setCopiedTableTest).
    void setCopiedTableTest(std::function<bool(std::string_view table)> isCopied) {
        gatherer_.setCopiedTableTest(std::move(isCopied));
    }

    // A statement that starts a line and ends on it is then handed out as it is: insertStatement
    // with `isStatementDeferred()`, its text, and nothing read into the gatherer, for a gatherer
    // of its own to read elsewhere exactly as this one would have. Longer statements are
    // gathered here as ever.
    void deferSingleLineStatements() noexcept { deferStatements_ = true; }
    bool isStatementDeferred() const noexcept { return deferred_; }
    // The table a deferred statement writes to, as SQLInsertParser::readTargetTable reads its
    // text. `reading` changes whenever the name is read anew rather than known from the bytes
    // the line shares with the statement start read last, so what was looked up for the table
    // can be kept while it and namesVersion() stay.
    struct DeferredTarget {
        bool isNamed = false;
        std::string table;
        std::uint64_t reading = 0;
    };
    const DeferredTarget& deferredTarget() const noexcept { return target_; }

    // Inside a text-format block past its header: a line longer than an end marker, with its
    // line break, is a row (`isPlainRow`). A reader that takes a run of such lines at once
    // hands them on itself and counts them here with skipPlainRows instead of feeding them.
    bool isInPlainRows() const noexcept { return inPlainRows_; }
    static bool isPlainRow(std::string_view line) noexcept { return line.size() > 4 && line.back() == '\n'; }
    void skipPlainRows(std::int64_t lines) noexcept { lineNumber_ += lines; }

    // `line` must stay valid until the event it completes has been handled.
    Event feed(std::string_view line) {
        ++lineNumber_;
        // Most lines are rows of a text-format block: longer than any end marker, whole.
        if (inPlainRows_ && isPlainRow(line)) {
            text_ = line;
            return Event::copyRecord;
        }
        return feedLine(line);
    }
    // At the end of the input. Throws VeilbrookError::dumpEndsInsideData inside a COPY block;
    // returns insertStatement for a statement still being gathered (its problem tells whether
    // it was cut off), passThrough with the text of an unfinished COPY statement, or pending.
    Event finish();

    std::string_view text() const noexcept { return text_; }
    const CopyDataBlock& block() const noexcept { return *block_; }
    // The block's table, valid UTF-8.
    const std::string& copyTable() const noexcept { return copyTable_; }
    const InsertStatementGatherer& gatherer() const noexcept { return gatherer_; }
    const std::optional<std::string>& misplacedTable() const noexcept { return misplacedTable_; }
    // The columns of the last CREATE TABLE of `table` in the current database, or empty.
    const std::vector<std::string>& definedColumns(std::string_view table) const;
    // The same columns with their declared types and NOT NULL, names valid UTF-8.
    const std::vector<CreateTableColumn>& declaredColumns(std::string_view table) const;

    // The database the last \connect line named; empty before any.
    const std::string& database() const noexcept { return database_; }
    // Changes whenever the database or a table's columns change, so that what was looked up
    // for a table can be kept until then.
    std::uint64_t namesVersion() const noexcept { return namesVersion_; }
    bool isInsideBlock() const noexcept { return block_.has_value() && !blockEnded_; }
    // The 1-based number of the line last fed, and of the first line of the statement completed.
    std::int64_t lineNumber() const noexcept { return lineNumber_; }
    std::int64_t statementLine() const noexcept {
        return deferred_ ? lineNumber_ : lineNumber_ - gatherer_.lineCount() + 1;
    }

    // Throws VeilbrookError::unreadableData for the current block and line.
    [[noreturn]] void failRecord(std::string_view problem) const;

private:
    Event feedLine(std::string_view line);
    Event startStatement(std::string_view line);
    bool readsAsDataStatementStart(std::string_view line);
    Event followStatements(std::string_view line);
    Event feedCopyStatement(std::string_view line);
    Event feedBlock(std::string_view line);
    void statementEnded();

    InsertStatementGatherer gatherer_;
    SQLLexer lexer_;
    bool deferStatements_ = false;
    bool deferred_ = false;
    // Finds where a statement that may be deferred ends.
    SQLLexer statementEnd_;
    std::string plainStatementStart_;
    // The first bytes of the data statement start read last, as many as its reading depends on:
    // a line that starts with them reads to `target_` again.
    std::string targetBytes_;
    DeferredTarget target_;
    std::string nameScratch_;
    // The line continues a statement that is no data (DDL, a function body).
    bool insideStatement_ = false;
    std::optional<std::string> misplacedTable_;

    std::optional<CopyDataBlock> block_;
    // The end marker was the last event: the block goes at the next line.
    bool blockEnded_ = false;
    // Inside a text-format block past its header line: a line is a row or the end marker.
    bool inPlainRows_ = false;
    std::string copyTable_;
    // The lines of a COPY statement that goes on past its first line.
    std::string copyStatement_;
    // `text_` views `copyStatement_`, to be emptied at the next line.
    bool copyStatementDone_ = false;

    // The CREATE TABLE statement being read, and the columns read per database and table.
    CreateTableCollector createTable_;
    std::unordered_map<std::string, std::vector<std::string>> definitions_;
    std::unordered_map<std::string, std::vector<CreateTableColumn>> declarations_;

    std::string database_;
    std::uint64_t namesVersion_ = 0;
    std::string_view text_;
    std::int64_t lineNumber_ = 0;
};

}  // namespace veilbrook::PostgresStreamEngine
