#pragma once

// Follows the statements of a MySQL / MariaDB dump line by line, so that the inspection and
// the scrub see exactly the same data statements:
//   - data statements (INSERT / REPLACE … VALUES, LOAD DATA) are gathered whole, at the start
//     of a statement only, never inside another statement, a comment or a string;
//   - every other statement passes through; a line inside one (a CREATE TABLE body, a routine
//     or trigger body) is never taken for data;
//   - the client command DELIMITER switches the terminator; between such lines every statement
//     is schema (routines, triggers, events), and a data statement there cannot be read;
//   - USE names the current database, so a dump of several databases keeps their tables apart;
//   - CREATE TABLE statements are read for their columns.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Engines/CreateTableReader.h"
#include "Engines/InsertStatementGatherer.h"
#include "Engines/SQLLexer.h"

namespace veilbrook {

class MySQLStatementReader {
public:
    enum class Event {
        // Write the line as it is.
        passThrough,
        // The line belongs to a data statement still being gathered.
        pending,
        // A data statement is complete: see `gatherer()`.
        dataStatement,
        // A data statement starts where it cannot be gathered (after another statement on the
        // same line, between DELIMITER lines, or inside a versioned comment that MySQL runs);
        // `misplacedTable()` names its table.
        misplacedData,
    };

    MySQLStatementReader();

    // Data statements of the tables that pass this test (by the current database and the table's
    // name as written) are only copied and counted, not parsed: see
    // `InsertStatementGatherer::setCopiedTableTest`.
    void setCopiedTableTest(std::function<bool(std::string_view database, std::string_view table)> isCopied);

    // See `InsertStatementGatherer::setDefersCopiedCounts`.
    void setDefersCopiedCounts(bool defers) noexcept { gatherer_.setDefersCopiedCounts(defers); }
    // The same for the copied statements of the tables that pass this test only (by the current
    // database and the table's name as written).
    void setDeferredCountTest(std::function<bool(std::string_view database, std::string_view table)> defers) {
        defersCount_ = std::move(defers);
    }

    Event feed(std::string_view line);
    // At the end of the input: true when a data statement was still being gathered; it is now
    // complete (see `gatherer()`).
    bool finish();

    // The number of the line last fed, counted from 1.
    std::int64_t lineNumber() const noexcept { return lineNumber_; }
    // The line the completed data statement starts on.
    std::int64_t statementLine() const noexcept { return lineNumber_ - gatherer_.lineCount() + 1; }
    const InsertStatementGatherer& gatherer() const noexcept { return gatherer_; }
    const std::optional<std::string>& misplacedTable() const noexcept { return misplacedTable_; }

    // The database named by the last USE statement (empty before the first).
    const std::string& currentDatabase() const noexcept { return currentDatabase_; }
    // The columns of the last CREATE TABLE of `table` read in the current database.
    const CreateTableDefinition* definition(std::string_view table) const;

private:
    // Lexes `line` (from `from`) as part of statements other than data statements.
    Event followStatements(std::string_view line, std::size_t from);
    void statementEnded();

    InsertStatementGatherer gatherer_;
    SQLLexer lexer_;
    bool insideStatement_ = false;
    std::int64_t lineNumber_ = 0;
    std::string currentDatabase_;
    std::optional<std::string> misplacedTable_;
    // The CREATE TABLE statement being read, while it stays of a reasonable size.
    CreateTableCollector createTable_;
    std::function<bool(std::string_view database, std::string_view table)> defersCount_;
    std::unordered_map<std::string, CreateTableDefinition> definitions_;
};

}  // namespace veilbrook
