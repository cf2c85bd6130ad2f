#include "Engines/PostgresDumpReader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "Engines/ByteScan.h"
#include "Engines/PsqlConnectCommand.h"
#include "Engines/SQLTextScan.h"
#include "Models/VeilbrookError.h"
#include "Platform/Utf8.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

using Dialect = SQLInsertParser::Dialect;

// A COPY statement that has not ended within this many bytes carries no data block.
constexpr std::size_t copyStatementLimit = 1 << 20;
// A CSV record held over more bytes than this is a quote that never closes.
constexpr std::size_t csvRecordLimit = std::size_t{64} << 20;
// A definition longer than this is no table a dump tool writes; it is not kept.

std::string_view withoutLeadingBlanks(std::string_view line) noexcept {
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
}

// The text after blanks and the comments that close on the line: where a statement's code
// starts. Empty when the rest of the line is a comment.
std::string_view statementCode(std::string_view text) noexcept {
    while (true) {
        std::size_t start = 0;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                       text[start] == '\n')) {
            ++start;
        }
        text.remove_prefix(start);
        if (text.starts_with("--")) return {};
        if (!text.starts_with("/*")) return text;
        const std::size_t close = text.find("*/", 2);
        if (close == std::string_view::npos) return {};
        text.remove_prefix(close + 2);
    }
}

// The table of a data statement or COPY FROM stdin that `code` starts, or absent when it
// starts neither.
std::optional<std::optional<std::string>> dataStatementTarget(std::string_view code) {
    if (SQLInsertParser::isDataStatementStart(code)) return SQLInsertParser::readTargetTable(code);
    if (!code.empty() && (code.front() == 'C' || code.front() == 'c')) {
        const CopyStatement copy = readCopyStatement(code);
        if (copy.kind == CopyStatement::Kind::dataBlock || copy.kind == CopyStatement::Kind::unsupported) {
            return std::optional<std::string>(copy.header.table);
        }
    }
    return std::nullopt;
}

// The bytes the simple reading of a statement's end stops at.
constexpr std::array<bool, 256> simpleReadingStops = [] {
    std::array<bool, 256> table{};
    for (const char c : std::string_view(";'\"`-/$")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// The simple reading of endsOnLineSimply from line[i], where it reads code, a byte at a time.
bool endsSimplyFrom(std::string_view line, std::size_t i) noexcept {
    const std::size_t n = line.size();
    // Where `quote` next occurs at or after `from`, or the line's size. Quoted values are short:
    // a byte loop finds their end sooner than a library search would.
    const auto closing = [line, n](std::size_t from, char quote) noexcept {
        while (from < n && line[from] != quote) ++from;
        return std::min(from, n);
    };
    while (i < n) {
        const char c = line[i];
        if (!simpleReadingStops[static_cast<unsigned char>(c)]) {
            ++i;
            continue;
        }
        switch (c) {
        case ';': return true;
        case '\'': {
            if (i > 0 && (line[i - 1] == 'E' || line[i - 1] == 'e')) return false;
            // A doubled quote stays inside the text.
            std::size_t close = closing(i + 1, '\'');
            while (close + 1 < n && line[close + 1] == '\'') close = closing(close + 2, '\'');
            if (close >= n) return false;
            i = close + 1;
            break;
        }
        case '"': {
            const std::size_t close = closing(i + 1, '"');
            if (close >= n) return false;
            i = close + 1;
            break;
        }
        case '-':
        case '/':
            if (i + 1 < n && line[i + 1] == (c == '-' ? '-' : '*')) return false;
            ++i;
            break;
        default: return false;
        }
    }
    return false;
}

// A bit per byte of a 64-byte window, lowest bit first, for the bytes every window is read for.
struct SimpleReadingBits {
    std::uint64_t quote = 0;
    std::uint64_t semicolon = 0;
    std::uint64_t letterE = 0;
    // Any byte of RareReadingBits.
    std::uint64_t rare = 0;
};

SimpleReadingBits simpleReadingBits(std::string_view window) noexcept {
    return {.quote = sqlscan::byteSetMask<'\''>(window, 0),
            .semicolon = sqlscan::byteSetMask<';'>(window, 0),
            .letterE = sqlscan::byteSetMask<'E', 'e'>(window, 0),
            .rare = sqlscan::byteSetMask<'"', '$', '`', '-', '/'>(window, 0)};
}

// The same for the bytes that matter only where they stand in code, which values seldom hold.
struct RareReadingBits {
    std::uint64_t doubleQuote = 0;
    std::uint64_t dollarOrBacktick = 0;
    std::uint64_t dash = 0;
    std::uint64_t slash = 0;
    std::uint64_t star = 0;
};

RareReadingBits rareReadingBits(std::string_view window) noexcept {
    return {.doubleQuote = sqlscan::byteSetMask<'"'>(window, 0),
            .dollarOrBacktick = sqlscan::byteSetMask<'$', '`'>(window, 0),
            .dash = sqlscan::byteSetMask<'-'>(window, 0),
            .slash = sqlscan::byteSetMask<'/'>(window, 0),
            .star = sqlscan::byteSetMask<'*'>(window, 0)};
}

// endsSimplyFrom, 64 bytes at a time without a branch per quote: which bytes lie inside single
// quotes follows from the parity of the quotes before them (a doubled quote closes and opens
// again at once, with nothing between). The reading holds where the first semicolon in code
// comes before every byte that would stop it (a dollar, a backtick, -- or /* in code, an E before
// an opening quote; an unclosed quote leaves no semicolon in code). A double quote in code,
// which changes what a single quote means, is left to the byte reading.
bool endsSimplyByWindows(std::string_view line, std::size_t from) noexcept {
    const std::size_t n = line.size();
    std::uint64_t inside = 0;
    bool codeDashBefore = false;
    bool codeSlashBefore = false;
    bool letterEBefore = from > 0 && (line[from - 1] == 'E' || line[from - 1] == 'e');
    std::array<char, 64> lastBytes{};
    for (std::size_t base = from; base < n; base += 64) {
        const std::size_t count = std::min<std::size_t>(64, n - base);
        std::string_view window = line.substr(base, 64);
        if (count < 64) {
            // The line's last bytes, read from a zero-padded copy: nothing past its end is read,
            // and the window is still read sixteen bytes at a time.
            std::memcpy(lastBytes.data(), window.data(), count);
            window = std::string_view(lastBytes.data(), lastBytes.size());
        }
        const SimpleReadingBits bits = simpleReadingBits(window);
        const std::uint64_t valid = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
        const std::uint64_t quoted = sqlscan::prefixParity(bits.quote) ^ inside;
        const std::uint64_t code = ~quoted & ~bits.quote & valid;
        const std::uint64_t opening = bits.quote & quoted & valid;
        const std::uint64_t end = bits.semicolon & code;
        const std::uint64_t beforeEnd = end == 0 ? valid : (end & (~end + 1)) - 1;
        std::uint64_t stops = opening & ((bits.letterE << 1) | std::uint64_t{letterEBefore});
        if ((bits.rare & code & beforeEnd) != 0 || codeDashBefore || codeSlashBefore) {
            const RareReadingBits rare = rareReadingBits(window);
            if ((rare.doubleQuote & code & beforeEnd) != 0) return endsSimplyFrom(line, from);
            if ((codeDashBefore && (rare.dash & 1) != 0) || (codeSlashBefore && (rare.star & 1) != 0)) return false;
            stops |= (rare.dollarOrBacktick & code) | (rare.dash & code & (rare.dash >> 1)) |
                     (rare.slash & code & (rare.star >> 1));
            codeDashBefore = ((rare.dash & code) >> 63) != 0;
            codeSlashBefore = ((rare.slash & code) >> 63) != 0;
        } else {
            codeDashBefore = false;
            codeSlashBefore = false;
        }
        if ((stops & beforeEnd) != 0) return false;
        if (end != 0) return true;
        inside = (quoted >> 63) != 0 ? ~std::uint64_t{0} : 0;
        letterEBefore = (bits.letterE >> 63) != 0;
    }
    return false;
}

// True where the statement lexer, started afresh on `line`, surely finds a statement's end on
// it: the line reads as code and plain single- or double-quoted text up to a semicolon. False
// where that takes more than this simple reading (comments, dollar quotes, escape strings).
// `plainStart` holds the start of the last line read that has none of the bytes this reading
// stops at: the part a line shares with it is passed over at once (statements of one table
// share their start up to their first value) and it becomes this line's.
bool endsOnLineSimply(std::string_view line, std::string& plainStart) {
    const std::size_t n = line.size();
    const std::size_t known = std::min(plainStart.size(), n);
    std::size_t i = 0;
    while (i + 8 <= known && std::memcmp(line.data() + i, plainStart.data() + i, 8) == 0) i += 8;
    while (i < known && line[i] == plainStart[i]) ++i;
    while (i < n && !simpleReadingStops[static_cast<unsigned char>(line[i])]) ++i;
    plainStart.assign(line.substr(0, i));
    return endsSimplyByWindows(line, i);
}

bool startsWithLetter(std::string_view statement, char upper) noexcept {
    return !statement.empty() && (statement.front() == upper || statement.front() == upper - 'A' + 'a');
}

std::string definitionKey(std::string_view database, std::string_view table) {
    std::string key(database);
    key.push_back('\0');
    key += table;
    return key;
}

}  // namespace

PostgresDumpReader::PostgresDumpReader()
    : gatherer_(Dialect::postgres), lexer_(Dialect::postgres), statementEnd_(Dialect::postgres) {}

PostgresDumpReader::Event PostgresDumpReader::feedLine(std::string_view line) {
    deferred_ = false;
    if (block_ && !blockEnded_) return feedBlock(line);
    text_ = line;
    misplacedTable_.reset();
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
    if (gatherer_.isGathering()) {
        if (gatherer_.feed(line) == InsertStatementGatherer::Status::needMoreLines) return Event::pending;
        text_ = gatherer_.statementText();
        return Event::insertStatement;
    }
    if (insideStatement_) return followStatements(line);
    return startStatement(line);
}

PostgresDumpReader::Event PostgresDumpReader::startStatement(std::string_view line) {
    const std::string_view statement = withoutLeadingBlanks(line);
    if (statement.starts_with('\\')) {
        // A psql meta-command ends with its line.
        if (std::optional<std::string> database = connectedDatabase(line)) {
            database_ = utf8::sanitized(*database);
            ++namesVersion_;
        }
        return Event::passThrough;
    }
    if (deferStatements_ && readsAsDataStatementStart(line)) {
        // Where the statement lexer finds the end on the first line, the gatherer completes the
        // statement there too (after its tuples or through the same lexer).
        bool ends = endsOnLineSimply(line, plainStatementStart_);
        if (!ends) {
            statementEnd_.reset();
            ends = statementEnd_.scan(line) != std::string_view::npos;
        }
        if (ends) {
            deferred_ = true;
            return Event::insertStatement;
        }
    }
    switch (gatherer_.feed(line)) {
    case InsertStatementGatherer::Status::needMoreLines: return Event::pending;
    case InsertStatementGatherer::Status::complete: text_ = gatherer_.statementText(); return Event::insertStatement;
    case InsertStatementGatherer::Status::passThrough: break;
    }
    const std::string_view code = statementCode(statement);
    if (startsWithLetter(code, 'C')) {
        if (CreateTableReader::isCreateTableStart(code)) {
            createTable_.start();
        } else {
            return feedCopyStatement(line);
        }
    } else if (code.data() != statement.data()) {
        // A comment before an INSERT hides it from the gatherer: it cannot be read here.
        if (auto target = dataStatementTarget(code)) {
            followStatements(line);
            misplacedTable_ = std::move(*target);
            return Event::misplacedData;
        }
    }
    return followStatements(line);
}

bool PostgresDumpReader::readsAsDataStatementStart(std::string_view line) {
    // The statements of one table repeat their start byte for byte.
    if (!targetBytes_.empty() && line.starts_with(targetBytes_)) return true;
    const SQLInsertParser::TargetReading reading = SQLInsertParser::readTargetTableWithReach(line, nameScratch_);
    if (!reading.isStart) return false;
    target_.isNamed = reading.isNamed;
    target_.table.swap(nameScratch_);
    ++target_.reading;
    targetBytes_.assign(line.substr(0, reading.reach));
    return true;
}

PostgresDumpReader::Event PostgresDumpReader::followStatements(std::string_view line) {
    Event event = Event::passThrough;
    // A line in the code of a statement that has not ended, starting an INSERT or a COPY: the
    // statement before it did not end where a well-formed one would.
    if (insideStatement_ && (lexer_.state() == SQLLexer::State::code || lexer_.state() == SQLLexer::State::lineComment)) {
        if (auto target = dataStatementTarget(statementCode(line))) {
            misplacedTable_ = std::move(*target);
            event = Event::misplacedData;
        }
    }
    std::size_t pos = 0;
    while (true) {
        const std::string_view rest = line.substr(pos);
        const std::size_t end = lexer_.scan(rest);
        createTable_.append(rest.substr(0, end == std::string_view::npos ? rest.size() : end));
        if (end == std::string_view::npos) break;
        pos += end;
        statementEnded();
        // Another statement starts on the same line, where no data can be gathered or read.
        const std::string_view next = statementCode(line.substr(pos));
        if (SQLInsertParser::isDataStatementStart(next)) {
            misplacedTable_ = SQLInsertParser::readTargetTable(next);
            event = Event::misplacedData;
        } else if (readCopyStatement(next).kind != CopyStatement::Kind::notCopyFromStdin) {
            copyTable_ = utf8::sanitized(readCopyStatement(next).header.table);
            failRecord("a COPY after another statement on the same line is not supported");
        } else if (CreateTableReader::isCreateTableStart(next)) {
            createTable_.start();
        }
    }
    insideStatement_ = !lexer_.isBetweenStatements();
    text_ = line;
    return event;
}

void PostgresDumpReader::statementEnded() {
    if (std::optional<CreateTableDefinition> definition = createTable_.finish()) {
        std::vector<std::string> columns;
        columns.reserve(definition->columns.size());
        for (CreateTableColumn& column : definition->columns) {
            column.name = utf8::sanitized(column.name);
            columns.push_back(column.name);
        }
        const std::string key = definitionKey(database_, utf8::sanitized(definition->table));
        definitions_[key] = std::move(columns);
        declarations_[key] = std::move(definition->columns);
        ++namesVersion_;
    }
}

const std::vector<std::string>& PostgresDumpReader::definedColumns(std::string_view table) const {
    static const std::vector<std::string> none;
    const auto found = definitions_.find(definitionKey(database_, table));
    return found == definitions_.end() ? none : found->second;
}

const std::vector<CreateTableColumn>& PostgresDumpReader::declaredColumns(std::string_view table) const {
    static const std::vector<CreateTableColumn> none;
    const auto found = declarations_.find(definitionKey(database_, table));
    return found == declarations_.end() ? none : found->second;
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
    case CopyStatement::Kind::notCopyFromStdin: {
        copyStatementDone_ = !copyStatement_.empty();
        const Event event = followStatements(statementText);
        text_ = statementText;
        return event;
    }
    case CopyStatement::Kind::unsupported:
        copyTable_ = utf8::sanitized(statement.header.table);
        failRecord(statement.problem + " is not supported");
    case CopyStatement::Kind::dataBlock: break;
    }
    copyStatementDone_ = !copyStatement_.empty();
    copyTable_ = utf8::sanitized(statement.header.table);
    if (statement.header.columns.empty()) statement.header.columns = definedColumns(copyTable_);
    block_.emplace(std::move(statement.header));
    inPlainRows_ = !block_->isCSV() && !block_->header().options.header;
    text_ = statementText;
    return Event::copyStart;
}

PostgresDumpReader::Event PostgresDumpReader::feedBlock(std::string_view line) {
    // Only the end marker may close the file without a line break: anything else is a row cut off.
    if (!line.ends_with('\n') && !(!block_->isInsideRecord() && isCopyTerminator(line))) {
        throw VeilbrookError::dumpEndsInsideData(copyTable_, lineNumber_);
    }
    switch (block_->feed(line)) {
    case CopyDataBlock::Step::needMoreLines:
        if (block_->heldBytes() > csvRecordLimit) failRecord("a quoted field runs on for more than 64 MiB");
        return Event::pending;
    case CopyDataBlock::Step::endMarker:
        blockEnded_ = true;
        inPlainRows_ = false;
        break;
    case CopyDataBlock::Step::headerLine:
        inPlainRows_ = !block_->isCSV();
        text_ = block_->record();
        return Event::passThrough;
    case CopyDataBlock::Step::record: text_ = block_->record(); return Event::copyRecord;
    }
    text_ = line;
    return Event::copyEnd;
}

PostgresDumpReader::Event PostgresDumpReader::finish() {
    deferred_ = false;
    if (isInsideBlock()) throw VeilbrookError::dumpEndsInsideData(copyTable_, lineNumber_);
    if (gatherer_.finish()) {
        text_ = gatherer_.statementText();
        return Event::insertStatement;
    }
    if (!copyStatementDone_ && !copyStatement_.empty()) {
        text_ = copyStatement_;
        copyStatementDone_ = true;
        return Event::passThrough;
    }
    return Event::pending;
}

void PostgresDumpReader::failRecord(std::string_view problem) const {
    throw VeilbrookError::unreadableData(copyTable_, lineNumber_, problem);
}

}  // namespace veilbrook::PostgresStreamEngine
