#include "Engines/InsertStatementGatherer.h"

namespace veilbrook {

namespace {

using Dialect = SQLInsertParser::Dialect;
using Problem = InsertStatementGatherer::Problem;

bool isLoadData(std::string_view statement) noexcept {
    const auto start = SQLInsertParser::findDataStatementStart(statement);
    return start && start->kind == SQLInsertParser::DataStatementStart::Kind::loadData;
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
    if (problem_ == Problem::none && !statementText_.empty()) return parsed_.table;
    return SQLInsertParser::readTargetTable(statementText_);
}

InsertStatementGatherer::Status InsertStatementGatherer::feed(std::string_view line) {
    statementText_ = {};
    problem_ = Problem::none;

    if (gathering_) {
        buffer_.append(line);
        ++lineCount_;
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

    if (SQLInsertParser::parseInsertLine(line, dialect_, parsed_) && !parsed_.isTupleListOpen) {
        // The tuples close on this line: the suffix decides whether the statement goes on.
        SQLLexer suffix(dialect_);
        const std::size_t end = suffix.scan(parsed_.suffix);
        if (end != std::string_view::npos) {
            if (!SQLLexer::holdsOnlyBlanksAndComments(parsed_.suffix.substr(end), dialect_)) {
                return complete(line, Problem::malformed);
            }
            return complete(line, SQLInsertParser::isWellFormed(parsed_, dialect_) ? Problem::none : Problem::unparsable);
        }
        // No terminator yet: what follows may still belong to the statement (",(2,'x');" on the
        // next line is a further row), so it is gathered; only the end of the input ends it.
    }

    lexer_.reset();
    const std::size_t end = lexer_.scan(line);
    if (end != std::string_view::npos) {
        if (!SQLLexer::holdsOnlyBlanksAndComments(line.substr(end), dialect_)) return complete(line, Problem::malformed);
        if (isLoadData(line)) return complete(line, Problem::readsRowsFromOutside);
        const bool wellFormed = SQLInsertParser::parseInsertLine(line, dialect_, parsed_) &&
                                SQLInsertParser::isWellFormed(parsed_, dialect_);
        return complete(line, wellFormed ? Problem::none : Problem::unparsable);
    }
    return startGathering(line);
}

bool InsertStatementGatherer::finish() {
    statementText_ = {};
    problem_ = Problem::none;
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
    return Status::complete;
}

InsertStatementGatherer::Status InsertStatementGatherer::completeGathered() {
    if (isLoadData(buffer_)) return complete(buffer_, Problem::readsRowsFromOutside);
    const bool wellFormed = SQLInsertParser::parseInsertStatement(buffer_, dialect_, parsed_) &&
                            SQLInsertParser::isWellFormed(parsed_, dialect_);
    return complete(buffer_, wellFormed ? Problem::none : Problem::unparsable);
}

InsertStatementGatherer::Status InsertStatementGatherer::startGathering(std::string_view line) {
    buffer_.assign(line);
    gathering_ = true;
    return Status::needMoreLines;
}

}  // namespace veilbrook
