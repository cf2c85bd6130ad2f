#include "Engines/InsertStatementGatherer.h"

#include "Engines/SQLTextScan.h"

namespace veilbrook {

namespace {

using Dialect = SQLInsertParser::Dialect;
using sqlscan::findQuoteEnd;
using sqlscan::isIdentifierByte;
using sqlscan::startsWithNoCase;

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Blanks and tabs, then INSERT INTO with exactly one space, in any letter case.
bool isInsertStart(std::string_view line) noexcept {
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return startsWithNoCase(line.substr(start), "INSERT INTO");
}

// The text ends with the keyword VALUES, maybe followed by blanks and line breaks.
bool endsWithValuesKeyword(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    if (end < 6 || !startsWithNoCase(text.substr(end - 6), "VALUES")) return false;
    if (end == 6) return true;
    const char before = text[end - 7];
    return isBlank(before) || before == ')';
}

}  // namespace

void InsertStatementGatherer::QuoteTracker::scan(std::string_view text, Dialect dialect) noexcept {
    const std::size_t n = text.size();
    // The byte `back` places before `i`, reaching into the text scanned before.
    const auto byteBefore = [&](std::size_t i, std::size_t back) noexcept {
        if (i >= back) return text[i - back];
        return i + 1 == back ? previous : beforePrevious;
    };
    std::size_t i = 0;
    while (i < n) {
        switch (quote) {
        case Quote::single:
        case Quote::singleWithBackslashes: {
            i = findQuoteEnd(text, i, quote == Quote::singleWithBackslashes);
            if (i >= n) break;
            if (text[i] == '\\' || (i + 1 < n && text[i + 1] == '\'')) {
                i += 2;  // an escaped byte or a doubled quote
                break;
            }
            quote = Quote::none;
            lastSignificant = '\'';
            ++i;
            break;
        }
        case Quote::doubleQuote:
        case Quote::backquote: {
            const char closing = quote == Quote::doubleQuote ? '"' : '`';
            const std::size_t close = text.find(closing, i);
            if (close == std::string_view::npos) {
                i = n;
                break;
            }
            quote = Quote::none;
            lastSignificant = closing;
            i = close + 1;
            break;
        }
        case Quote::none: {
            const char c = text[i];
            switch (c) {
            case '\'': {
                const char before = byteBefore(i, 1);
                const bool escapeString = (before == 'E' || before == 'e') && !isIdentifierByte(byteBefore(i, 2));
                quote = (dialect == Dialect::mysql || escapeString) ? Quote::singleWithBackslashes : Quote::single;
                break;
            }
            case '"': quote = Quote::doubleQuote; break;
            case '`': quote = Quote::backquote; break;
            case '(': ++depth; break;
            case ')':
                if (depth > 0) --depth;
                break;
            default: break;
            }
            if (!isBlank(c)) lastSignificant = c;
            ++i;
            break;
        }
        }
    }
    const char last = n >= 1 ? text[n - 1] : previous;
    beforePrevious = n >= 2 ? text[n - 2] : (n == 1 ? previous : beforePrevious);
    previous = last;
}

bool InsertStatementGatherer::QuoteTracker::continuesAfter(std::string_view text) const noexcept {
    if (quote != Quote::none) return true;
    if (lastSignificant == ';') return false;
    return depth > 0 || lastSignificant == ',' || endsWithValuesKeyword(text);
}

InsertStatementGatherer::InsertStatementGatherer(Dialect dialect) noexcept : dialect_(dialect) {}

InsertStatementGatherer::Status InsertStatementGatherer::feed(std::string_view line) {
    statementText_ = {};
    hasParsed_ = false;

    if (gathering_) {
        buffer_.append(line);
        tracker_.scan(line, dialect_);
        if (!tracker_.endsStatement()) return Status::needMoreLines;
        gathering_ = false;
        return completeGathered();
    }

    if (!isInsertStart(line)) return Status::passThrough;

    if (SQLInsertParser::parseInsertLine(line, dialect_, parsed_)) {
        // Whole by itself unless the tuple list or the suffix is left open.
        QuoteTracker suffix;
        suffix.scan(parsed_.suffix, dialect_);
        if (parsed_.isTupleListOpen || suffix.continuesAfter(parsed_.suffix)) {
            QuoteTracker whole;
            whole.scan(line, dialect_);
            if (!whole.endsStatement()) return startGathering(line, whole);
        }
        statementText_ = line;
        hasParsed_ = true;
        return Status::complete;
    }

    QuoteTracker whole;
    whole.scan(line, dialect_);
    if (!whole.continuesAfter(line)) return Status::passThrough;
    return startGathering(line, whole);
}

bool InsertStatementGatherer::finish() {
    statementText_ = {};
    hasParsed_ = false;
    if (!gathering_) return false;
    gathering_ = false;
    completeGathered();
    return true;
}

InsertStatementGatherer::Status InsertStatementGatherer::completeGathered() {
    statementText_ = buffer_;
    hasParsed_ = SQLInsertParser::parseInsertStatement(buffer_, dialect_, parsed_);
    return Status::complete;
}

InsertStatementGatherer::Status InsertStatementGatherer::startGathering(std::string_view line,
                                                                        const QuoteTracker& tracker) {
    buffer_.assign(line);
    tracker_ = tracker;
    gathering_ = true;
    return Status::needMoreLines;
}

}  // namespace veilbrook
