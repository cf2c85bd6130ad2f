/*
 * Sorts the lines of a dump into events by running two readers over them: a gatherer that collects
 * data statements, and a lexer that tracks where all other statements end. Each line goes through
 * feed(), which consults the state left by earlier lines before looking at the text itself. Text
 * outside gathered statements flows through followStatements(), which also passes it to the CREATE
 * TABLE collector. The current database, set by USE, is part of the key of stored definitions and
 * an argument of the copy tests, so lines must be fed in input order.
 */
#include "Engines/MySQLStatementReader.h"

#include <cstddef>

#include "Engines/SQLTextScan.h"

namespace veilbrook {

namespace {

using Dialect = SQLInsertParser::Dialect;
using sqlscan::startsWithNoCase;

// A definition longer than this is no table a dump tool writes; it is not kept.

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view afterBlanks(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return text.substr(i);
}

// The text after a leading client command word (in any letter case, then a blank); absent when
// the line starts with another word.
std::optional<std::string_view> commandArgument(std::string_view line, std::string_view upperWord) noexcept {
    const std::string_view text = afterBlanks(line);
    // The word must be followed by a blank, so "USER x" is not taken for USE, and a bare "USE" at
    // the end of the text is no command either.
    if (!startsWithNoCase(text, upperWord) || text.size() == upperWord.size() || !isBlank(text[upperWord.size()])) {
        return std::nullopt;
    }
    return afterBlanks(text.substr(upperWord.size()));
}

// DELIMITER x: the new terminator.
std::optional<std::string_view> delimiterCommand(std::string_view line) noexcept {
    const auto argument = commandArgument(line, "DELIMITER");
    if (!argument) return std::nullopt;
    std::size_t end = 0;
    while (end < argument->size() && !isBlank((*argument)[end])) ++end;
    if (end == 0) return std::nullopt;
    return argument->substr(0, end);
}

// USE db; or USE `db`;
std::optional<std::string> useCommand(std::string_view line) {
    const auto argument = commandArgument(line, "USE");
    if (!argument || argument->empty()) return std::nullopt;
    if (argument->front() == '`') {
        const std::size_t close = argument->find('`', 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(argument->substr(1, close - 1));
    }
    std::size_t end = 0;
    while (end < argument->size() && !isBlank((*argument)[end]) && (*argument)[end] != ';') ++end;
    if (end == 0) return std::nullopt;
    return std::string(argument->substr(0, end));
}

// The code of a versioned comment ("/*!40000 …", "/*M!100101 …") at the line's start: MySQL
// runs it, so data written there is data.
std::optional<std::string_view> versionedCommentCode(std::string_view line) noexcept {
    std::string_view text = afterBlanks(line);
    if (text.starts_with("/*!")) {
        text.remove_prefix(3);
    } else if (text.starts_with("/*M!")) {
        text.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') text.remove_prefix(1);
    return text;
}

// The NUL between the names keeps pairs apart that would otherwise join to the same text, such as
// "a" + "bc" and "ab" + "c".
std::string definitionKey(std::string_view database, std::string_view table) {
    std::string key(database);
    key.push_back('\0');
    key += table;
    return key;
}

}  // namespace

MySQLStatementReader::MySQLStatementReader() : gatherer_(Dialect::mysql), lexer_(Dialect::mysql) {}

MySQLStatementReader::Event MySQLStatementReader::feed(std::string_view line) {
    ++lineNumber_;
    misplacedTable_.reset();
    // While a statement is being gathered its lines bypass the lexer, so lexer_ and
    // insideStatement_ keep the state they had before it.
    if (gatherer_.isGathering()) {
        return gatherer_.feed(line) == InsertStatementGatherer::Status::complete ? Event::dataStatement
                                                                                 : Event::pending;
    }
    // Tested before the client commands, so a line in a routine body that begins with USE or
    // DELIMITER changes neither the database nor the terminator.
    if (insideStatement_) return followStatements(line, 0);

    if (const auto delimiter = delimiterCommand(line)) {
        lexer_.setTerminator(*delimiter);
        return Event::passThrough;
    }
    if (const auto code = versionedCommentCode(line); code && SQLInsertParser::isDataStatementStart(*code)) {
        // The line is still lexed to keep insideStatement_ right for the next one. This runs first
        // because it may set misplacedTable_ itself, and the table read from this comment must
        // win.
        followStatements(line, 0);
        misplacedTable_ = SQLInsertParser::readTargetTable(*code);
        return Event::misplacedData;
    }
    if (lexer_.terminator() == ";") {
        switch (gatherer_.feed(line)) {
        case InsertStatementGatherer::Status::passThrough: break;
        case InsertStatementGatherer::Status::needMoreLines: return Event::pending;
        case InsertStatementGatherer::Status::complete: return Event::dataStatement;
        }
    } else if (SQLInsertParser::isDataStatementStart(line)) {
        followStatements(line, 0);
        misplacedTable_ = SQLInsertParser::readTargetTable(line);
        return Event::misplacedData;
    }
    if (auto database = useCommand(line)) {
        // A client command: it ends with its line, with or without a terminator.
        currentDatabase_ = std::move(*database);
        const Event event = followStatements(line, 0);
        // Without a terminator the lexer could still be inside a statement here, and the next line
        // would be followed as its continuation.
        lexer_.reset();
        insideStatement_ = false;
        return event;
    }
    // Started before followStatements(), which appends this line's text to the collector.
    if (CreateTableReader::isCreateTableStart(line)) createTable_.start();
    return followStatements(line, 0);
}

// The stored callback captures this object's address, so the object must stay in place afterwards.
// The current database and defersCount_ are looked up at each call, so setDeferredCountTest() may
// come before or after.
void MySQLStatementReader::setCopiedTableTest(
    std::function<bool(std::string_view database, std::string_view table)> isCopied) {
    gatherer_.setCopiedTableTest([this, isCopied = std::move(isCopied)](std::string_view table) {
        // Asked where the statement starts, before the gatherer decides whether to defer its count.
        if (defersCount_) gatherer_.setDefersCopiedCounts(defersCount_(currentDatabase_, table));
        return isCopied(currentDatabase_, table);
    });
}

bool MySQLStatementReader::finish() { return gatherer_.finish(); }

// Null when no such definition was stored. A later CREATE TABLE of the same table in the same
// database overwrites the object pointed to.
const CreateTableDefinition* MySQLStatementReader::definition(std::string_view table) const {
    const auto found = definitions_.find(definitionKey(currentDatabase_, table));
    return found == definitions_.end() ? nullptr : &found->second;
}

// Each pass handles one statement or the unfinished rest of the line. After "CREATE TABLE t (a
// int); INSERT …" the first pass stores t and marks the INSERT as misplaced, and the next pass
// lexes the INSERT. The event stays misplacedData even if harmless statements follow, while
// misplacedTable_ names the last such table.
MySQLStatementReader::Event MySQLStatementReader::followStatements(std::string_view line, std::size_t from) {
    Event event = Event::passThrough;
    std::size_t pos = from;
    while (true) {
        const std::string_view rest = line.substr(pos);
        const std::size_t end = lexer_.scan(rest);
        // Must come before statementEnded(), which finishes the collector and needs the
        // statement's last piece.
        createTable_.append(rest.substr(0, end == std::string_view::npos ? rest.size() : end));
        if (end == std::string_view::npos) break;
        pos += end;
        statementEnded();
        // Another statement may start on the same line; data there cannot be gathered.
        const std::string_view next = line.substr(pos);
        if (SQLInsertParser::isDataStatementStart(next)) {
            misplacedTable_ = SQLInsertParser::readTargetTable(next);
            event = Event::misplacedData;
        } else if (CreateTableReader::isCreateTableStart(next)) {
            createTable_.start();
        }
    }
    insideStatement_ = !lexer_.isBetweenStatements();
    return event;
}

void MySQLStatementReader::statementEnded() {
    if (auto definition = createTable_.finish()) {
        definitions_[definitionKey(currentDatabase_, definition->table)] = std::move(*definition);
    }
}

}  // namespace veilbrook
