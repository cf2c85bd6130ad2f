#pragma once

// Reads a plain PostgreSQL dump line by line into what the inspection and the scrub act on:
// text that is no table data, COPY blocks with their data records, INSERT statements, and the
// database that psql's \connect lines switch to. Both passes read the dump through this one
// reader, so the scrub sees exactly the data the inspection listed.
//
// Fails closed: a dump that ends inside a COPY block, a CSV record or an INSERT statement, and
// a COPY whose data this reader cannot read, throw a VeilbrookError naming the table and line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Engines/InsertStatementGatherer.h"
#include "Engines/PostgresCopyBlock.h"
#include "Engines/PostgresDumpText.h"

namespace veilbrook::PostgresStreamEngine {

class PostgresDumpReader {
public:
    enum class Event {
        // The line was kept: a statement or a CSV record goes on. Nothing to write yet.
        pending,
        // `text()` is no table data (DDL, comments, settings, a COPY's header line or end marker).
        passThrough,
        // `text()` is a COPY statement that opens the block `block()`.
        copyStart,
        // `text()` is one data record of `block()`.
        copyRecord,
        // `text()` is the end marker of `block()`; the block is over after this event.
        copyEnd,
        // `text()` is an INSERT statement; `insert()` its parse, or null when it does not parse.
        insertStatement,
    };

    PostgresDumpReader();

    // `line` must stay valid until the event it completes has been handled.
    Event feed(std::string_view line);
    // At the end of the input. Throws VeilbrookError::dumpEndsInsideData when the input stops
    // inside table data; otherwise returns the text still held (an unfinished statement that
    // carries no data), to be written as it is.
    std::string_view finish();

    std::string_view text() const noexcept { return text_; }
    const CopyDataBlock& block() const noexcept { return *block_; }
    // The block's table, valid UTF-8.
    const std::string& copyTable() const noexcept { return copyTable_; }
    const SQLInsertParser::ParsedInsert* insert() const noexcept { return gatherer_.parsedInsert(); }
    // The database the last \connect line named; empty before any.
    const std::string& database() const noexcept { return database_; }
    // More than one database is connected to so far (a pg_dumpall dump).
    bool hasSeveralDatabases() const noexcept { return databaseCount_ > 1; }
    // The block is over: `copyEnd` was the last event, or no block has started.
    bool isInsideBlock() const noexcept { return block_.has_value() && !blockEnded_; }
    // The 1-based number of the line last fed.
    std::int64_t lineNumber() const noexcept { return lineNumber_; }

    // Throws VeilbrookError::unreadableData for the current block and line.
    [[noreturn]] void failRecord(std::string_view problem) const;

private:
    Event startStatementLine(std::string_view line);
    Event gatheredInsert(InsertStatementGatherer::Status status, std::string_view line);
    Event feedCopyStatement(std::string_view line);
    Event feedBlock(std::string_view line);
    void connect(std::string database);

    InsertStatementGatherer gatherer_;
    DumpTextState textState_;
    std::optional<CopyDataBlock> block_;
    // The end marker was the last event: the block goes at the next line.
    bool blockEnded_ = false;
    std::string copyTable_;
    // The lines of a COPY statement that goes on past its first line.
    std::string copyStatement_;
    // `text_` views `copyStatement_`, to be emptied at the next line.
    bool copyStatementDone_ = false;
    std::string database_;
    std::string firstDatabase_;
    int databaseCount_ = 0;
    std::string_view text_;
    std::int64_t lineNumber_ = 0;
};

}  // namespace veilbrook::PostgresStreamEngine
