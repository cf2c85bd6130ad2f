#include "Engines/InsertStatementGatherer.h"

namespace veilbrook {

namespace {

using Dialect = SQLInsertParser::Dialect;
using Problem = InsertStatementGatherer::Problem;

// Neither server takes a statement longer than 1 GiB; one that grows past it has not ended where
// it should, and gathering it further would only hold the rest of the file in memory.
constexpr std::size_t maxStatementBytes = std::size_t{1} << 30;

bool isLoadData(std::string_view statement) noexcept {
    const auto start = SQLInsertParser::findDataStatementStart(statement);
    return start && start->kind == SQLInsertParser::DataStatementStart::Kind::loadData;
}

// The line's text, without its line terminator and trailing blanks, ends with ";".
bool endsWithTerminator(std::string_view line) noexcept {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return !line.empty() && line.back() == ';';
}

}  // namespace

std::string_view describeStatementProblem(Problem problem) noexcept {
    switch (problem) {
    case Problem::none: return "";
    case Problem::unparsable: return "the statement could not be parsed";
    case Problem::malformed: return "the statement does not end where a well-formed one would";
    case Problem::endsInsideStatement: return "the dump ends inside the statement";
    case Problem::readsRowsFromOutside: return "the statement reads its rows from outside the dump";
    }
    return "";
}

InsertStatementGatherer::InsertStatementGatherer(Dialect dialect) noexcept : dialect_(dialect), lexer_(dialect) {}

std::optional<std::string> InsertStatementGatherer::targetTable() const {
    if (hasParse_) return parsed_.table;
    return SQLInsertParser::readTargetTable(statementText_);
}

std::optional<InsertStatementGatherer::Reading> InsertStatementGatherer::read(std::string_view text, bool spansLines) {
    if (copying_) {
        const auto count = SQLInsertParser::countTuples(text, dialect_, spansLines);
        if (!count) return std::nullopt;
        copiedRows_ = static_cast<std::int64_t>(count->tupleCount);
        return Reading{count->isTupleListOpen, count->suffix, count->isWellFormed};
    }
    const bool parsed = spansLines ? SQLInsertParser::parseInsertStatement(text, dialect_, parsed_)
                                   : SQLInsertParser::parseInsertLine(text, dialect_, parsed_);
    if (!parsed) return std::nullopt;
    return Reading{parsed_.isTupleListOpen, parsed_.suffix, SQLInsertParser::isWellFormed(parsed_, dialect_)};
}

DeferredLineReader::DeferredLineReader(Dialect dialect) : gatherer_(dialect) {
    gatherer_.setCopiedTableTest([](std::string_view) { return true; });
}

const InsertStatementGatherer* DeferredLineReader::read(std::string_view line) {
    if (gatherer_.feed(line) == InsertStatementGatherer::Status::complete) return &gatherer_;
    // A statement left open on the line is dropped, so the next line starts afresh.
    gatherer_.finish();
    return nullptr;
}

InsertStatementGatherer::Status InsertStatementGatherer::feed(std::string_view line) {
    statementText_ = {};
    problem_ = Problem::none;
    hasParse_ = false;
    countDeferred_ = false;

    if (gathering_) {
        buffer_.append(line);
        ++lineCount_;
        if (buffer_.size() > maxStatementBytes) return complete(buffer_, Problem::malformed);
        // A statement left without its terminator: the next one starts on this line.
        const bool atCode = lexer_.state() == SQLLexer::State::code;
        if (atCode && SQLInsertParser::isDataStatementStart(line)) return complete(buffer_, Problem::malformed);
        const std::size_t end = lexer_.scan(line);
        if (lexer_.sawStrayTextAfterMultiLineString()) return complete(buffer_, Problem::malformed);
        if (end == std::string_view::npos) return Status::needMoreLines;
        if (!SQLLexer::holdsOnlyBlanksAndComments(line.substr(end), dialect_)) return complete(buffer_, Problem::malformed);
        return completeGathered();
    }

    if (!SQLInsertParser::isDataStatementStart(line)) return Status::passThrough;
    lineCount_ = 1;
    copying_ = false;
    if (isCopied_) {
        // Decided by the whole name: one that runs on to the next line is parsed.
        copying_ = SQLInsertParser::readTargetTable(line, true, table_) && isCopied_(table_);
    }
    if (copying_ && defersCopiedCounts_ && endsWithTerminator(line)) {
        countDeferred_ = true;
        copiedRows_ = 0;
        return complete(line, Problem::none);
    }

    if (const auto reading = read(line, false); reading && !reading->isTupleListOpen) {
        // The tuples close on this line: the suffix decides whether the statement goes on.
        SQLLexer suffix(dialect_);
        const std::size_t end = suffix.scan(reading->suffix);
        if (end != std::string_view::npos) {
            if (!SQLLexer::holdsOnlyBlanksAndComments(reading->suffix.substr(end), dialect_)) {
                return complete(line, Problem::malformed);
            }
            return complete(line, reading->isWellFormed ? Problem::none : Problem::unparsable);
        }
        // No terminator yet: what follows may still belong to the statement (",(2,'x');" on the
        // next line is a further row), so it is gathered; only the end of the input ends it.
    }

    lexer_.reset();
    const std::size_t end = lexer_.scan(line);
    if (end != std::string_view::npos) {
        if (!SQLLexer::holdsOnlyBlanksAndComments(line.substr(end), dialect_)) return complete(line, Problem::malformed);
        if (isLoadData(line)) return complete(line, Problem::readsRowsFromOutside);
        const auto reading = read(line, false);
        return complete(line, reading && reading->isWellFormed ? Problem::none : Problem::unparsable);
    }
    return startGathering(line);
}

bool InsertStatementGatherer::finish() {
    statementText_ = {};
    problem_ = Problem::none;
    hasParse_ = false;
    countDeferred_ = false;
    if (!gathering_) return false;
    const bool closed = (lexer_.state() == SQLLexer::State::code || lexer_.state() == SQLLexer::State::lineComment) &&
                        lexer_.depth() == 0 && lexer_.lastSignificant() != ',';
    if (!closed) {
        complete(buffer_, Problem::endsInsideStatement);
        return true;
    }
    // Whole but for its terminator, as a script's last statement may be.
    completeGathered();
    return true;
}

InsertStatementGatherer::Status InsertStatementGatherer::complete(std::string_view text, Problem problem) {
    gathering_ = false;
    statementText_ = text;
    problem_ = problem;
    hasParse_ = problem == Problem::none && !copying_;
    return Status::complete;
}

InsertStatementGatherer::Status InsertStatementGatherer::completeGathered() {
    if (isLoadData(buffer_)) return complete(buffer_, Problem::readsRowsFromOutside);
    const auto reading = read(buffer_, true);
    return complete(buffer_, reading && reading->isWellFormed ? Problem::none : Problem::unparsable);
}

InsertStatementGatherer::Status InsertStatementGatherer::startGathering(std::string_view line) {
    buffer_.assign(line);
    gathering_ = true;
    return Status::needMoreLines;
}

}  // namespace veilbrook
