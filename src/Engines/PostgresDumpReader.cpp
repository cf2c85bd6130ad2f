#include "Engines/PostgresDumpReader.h"

#include "Engines/SQLTextScan.h"
#include "Models/VeilbrookError.h"
#include "Platform/Utf8.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

using sqlscan::startsWithNoCase;

// A COPY statement that has not ended within this many bytes carries no data block.
constexpr std::size_t copyStatementLimit = 1 << 20;
// A CSV record held over more lines than this is a quote that never closes.
constexpr std::size_t csvRecordLimit = std::size_t{64} << 20;

std::string_view withoutLeadingBlanks(std::string_view line) noexcept {
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
}

// The table an INSERT statement names, as far as its text goes.
std::string insertTarget(std::string_view statement) {
    std::size_t i = 0;
    while (i + 4 <= statement.size() && !startsWithNoCase(statement.substr(i), "INTO")) ++i;
    std::string name;
    bool quoted = false;
    for (i += 4; i < statement.size(); ++i) {
        const char c = statement[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '(' || ((c == ' ' || c == '\t' || c == '\r' || c == '\n') && !name.empty()))) {
            break;
        } else if (quoted || (c != ' ' && c != '\t' && c != '\r' && c != '\n')) {
            name.push_back(c);
        }
    }
    return utf8::sanitized(name);
}

}  // namespace

PostgresDumpReader::PostgresDumpReader() : gatherer_(SQLInsertParser::Dialect::postgres) {}

PostgresDumpReader::Event PostgresDumpReader::feed(std::string_view line) {
    ++lineNumber_;
    text_ = line;
    if (blockEnded_) {
        block_.reset();
        blockEnded_ = false;
    }
    if (copyStatementDone_) {
        copyStatement_.clear();
        copyStatementDone_ = false;
    }
    if (block_) return feedBlock(line);
    if (!copyStatement_.empty()) return feedCopyStatement(line);
    if (gatherer_.isGathering()) return gatheredInsert(gatherer_.feed(line), line);
    if (textState_.isInsideLiteral()) {
        textState_.scan(line);
        return Event::passThrough;
    }
    return startStatementLine(line);
}

PostgresDumpReader::Event PostgresDumpReader::startStatementLine(std::string_view line) {
    const std::string_view statement = withoutLeadingBlanks(line);
    const char first = statement.empty() ? '\0' : statement.front();
    if (first == 'I' || first == 'i') {
        const Event event = gatheredInsert(gatherer_.feed(line), line);
        if (event != Event::passThrough) return event;
    } else if (first == 'C' || first == 'c') {
        return feedCopyStatement(line);
    } else if (first == '\\') {
        if (std::optional<std::string> database = connectedDatabase(line)) connect(std::move(*database));
        return Event::passThrough;
    }
    textState_.scan(line);
    return Event::passThrough;
}

PostgresDumpReader::Event PostgresDumpReader::gatheredInsert(InsertStatementGatherer::Status status,
                                                             std::string_view line) {
    switch (status) {
    case InsertStatementGatherer::Status::needMoreLines: return Event::pending;
    case InsertStatementGatherer::Status::complete: text_ = gatherer_.statementText(); return Event::insertStatement;
    case InsertStatementGatherer::Status::passThrough: break;
    }
    text_ = line;
    return Event::passThrough;
}

PostgresDumpReader::Event PostgresDumpReader::feedCopyStatement(std::string_view line) {
    std::string_view statementText = line;
    if (!copyStatement_.empty()) {
        copyStatement_.append(line);
        statementText = copyStatement_;
    }
    CopyStatement statement = readCopyStatement(statementText);
    switch (statement.kind) {
    case CopyStatement::Kind::incomplete:
        if (statementText.size() <= copyStatementLimit) {
            if (copyStatement_.empty()) copyStatement_.assign(line);
            return Event::pending;
        }
        [[fallthrough]];
    case CopyStatement::Kind::notCopyFromStdin:
        copyStatementDone_ = !copyStatement_.empty();
        text_ = statementText;
        textState_.scan(statementText);
        return Event::passThrough;
    case CopyStatement::Kind::unsupported:
        copyTable_ = utf8::sanitized(statement.header.table);
        failRecord(statement.problem + " is not supported");
    case CopyStatement::Kind::dataBlock: break;
    }
    copyStatementDone_ = !copyStatement_.empty();
    copyTable_ = utf8::sanitized(statement.header.table);
    block_.emplace(std::move(statement.header));
    text_ = statementText;
    return Event::copyStart;
}

PostgresDumpReader::Event PostgresDumpReader::feedBlock(std::string_view line) {
    switch (block_->feed(line)) {
    case CopyDataBlock::Step::needMoreLines:
        if (block_->heldBytes() > csvRecordLimit) failRecord("a quoted field runs on for more than 64 MiB");
        return Event::pending;
    case CopyDataBlock::Step::endMarker: blockEnded_ = true; return Event::copyEnd;
    case CopyDataBlock::Step::headerLine: text_ = block_->record(); return Event::passThrough;
    case CopyDataBlock::Step::record: break;
    }
    text_ = block_->record();
    return Event::copyRecord;
}

void PostgresDumpReader::connect(std::string database) {
    if (databaseCount_ == 0 || (databaseCount_ == 1 && database != firstDatabase_)) {
        if (databaseCount_ == 0) firstDatabase_ = database;
        ++databaseCount_;
    }
    database_ = utf8::sanitized(database);
}

std::string_view PostgresDumpReader::finish() {
    if (block_ && !blockEnded_) throw VeilbrookError::dumpEndsInsideData(copyTable_, lineNumber_);
    if (gatherer_.isGathering()) {
        gatherer_.finish();
        const SQLInsertParser::ParsedInsert* parsed = gatherer_.parsedInsert();
        throw VeilbrookError::dumpEndsInsideData(
            parsed != nullptr ? utf8::sanitized(parsed->table) : insertTarget(gatherer_.statementText()), lineNumber_);
    }
    if (!copyStatementDone_ && !copyStatement_.empty()) return copyStatement_;
    return {};
}

void PostgresDumpReader::failRecord(std::string_view problem) const {
    throw VeilbrookError::unreadableData(copyTable_, lineNumber_, problem);
}

}  // namespace veilbrook::PostgresStreamEngine
