#include "Engines/SQLInsertParser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Engines/DeterministicScrubber.h"
#include "Engines/SQLLexer.h"
#include "Engines/SQLTextScan.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook {

namespace {

using Dialect = SQLInsertParser::Dialect;
using sqlscan::findQuoteEnd;
using sqlscan::isIdentifierByte;
using sqlscan::startsWithNoCase;
using sqlscan::toUpperAscii;

// A blank of the tuple list.
constexpr bool isListBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr bool isLineBreak(char c) noexcept { return c == '\r' || c == '\n'; }

// The quotes a name may be written in; normalisation drops them.
constexpr bool isNameQuote(char c) noexcept { return c == '`' || c == '"'; }

// The name without the white space around it. Blanks and line breaks go first; most names then
// start and end with a printable ASCII byte, which no white space is.
std::string_view trimNameSpace(std::string_view name) noexcept {
    while (!name.empty() && isListBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && isListBlank(name.back())) name.remove_suffix(1);
    const auto isPlainEnd = [](char c) { return c > ' ' && c < '\x7F'; };
    if (name.empty() || (isPlainEnd(name.front()) && isPlainEnd(name.back()))) return name;
    return unicode::trimWhitespaceAndNewlines(name);
}

// The name normalises to a non-empty one: something is left once white space and quotes go.
bool holdsNameBytes(std::string_view name) noexcept {
    return !std::ranges::all_of(trimNameSpace(name), isNameQuote);
}

bool holdsLineBreak(std::string_view text) noexcept {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Unicode white space other than line breaks: blanks (Zs) and the tab; in a multi-line statement
// CR and LF as well.
bool isValueSpaceAt(std::string_view text, std::size_t pos, bool withLineBreaks, std::size_t& length) noexcept {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        length = 1;
        return byte == ' ' || byte == '\t' || (withLineBreaks && (byte == '\r' || byte == '\n'));
    }
    std::size_t next = pos;
    const char32_t scalar = utf8::decodeNext(text, next);
    length = next - pos;
    return scalar != 0x85 && scalar != 0x2028 && scalar != 0x2029 && unicode::isWhitespaceOrNewline(scalar);
}

std::string_view trimValueSpace(std::string_view text, bool withLineBreaks) noexcept {
    if (text.empty()) return text;
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > ' ' && first < 0x80 && last > ' ' && last < 0x80) return text;
    std::size_t begin = 0;
    std::size_t length = 0;
    while (begin < text.size() && isValueSpaceAt(text, begin, withLineBreaks, length)) begin += length;
    std::size_t end = text.size();
    while (end > begin) {
        const auto byte = static_cast<unsigned char>(text[end - 1]);
        if (byte < 0x80) {
            if (byte == ' ' || byte == '\t' || (withLineBreaks && (byte == '\r' || byte == '\n'))) {
                --end;
                continue;
            }
            break;
        }
        std::size_t start = end;
        utf8::decodePrevious(text, start);
        if (!isValueSpaceAt(text, start, withLineBreaks, length) || start + length != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The header's rest without PostgreSQL's closing OVERRIDING {SYSTEM|USER} VALUE, which pg_dump
// writes for identity columns.
std::string_view withoutOverridingClause(std::string_view rest) noexcept {
    std::string_view text = rest;
    const auto dropWord = [&](std::string_view upper) {
        if (text.size() < upper.size() || !startsWithNoCase(text.substr(text.size() - upper.size()), upper)) return false;
        const std::size_t before = text.size() - upper.size();
        if (before > 0 && isIdentifierByte(text[before - 1])) return false;
        text = text.substr(0, before);
        while (!text.empty() && isListBlank(text.back())) text.remove_suffix(1);
        return true;
    };
    if (dropWord("VALUE") && (dropWord("SYSTEM") || dropWord("USER")) && dropWord("OVERRIDING")) return text;
    return rest;
}

// The text without its CR LF or LF.
std::string_view withoutLineTerminator(std::string_view line) noexcept {
    std::size_t length = line.size();
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
        length -= 2;
    } else if (length >= 1 && line[length - 1] == '\n') {
        length -= 1;
    }
    return line.substr(0, length);
}

// Index just past the single-quoted stretch whose opening quote is at `quote` (the end of the
// text when it never closes).
std::size_t skipSingleQuoted(std::string_view text, std::size_t quote, bool backslashEscapes) noexcept {
    std::size_t i = quote + 1;
    const std::size_t n = text.size();
    while (true) {
        i = findQuoteEnd(text, i, backslashEscapes);
        if (i >= n) return n;
        if (text[i] == '\\') {
            i += 2;
        } else if (i + 1 < n && text[i + 1] == '\'') {
            i += 2;
        } else {
            return i + 1;
        }
    }
}

std::size_t skipUntil(std::string_view text, std::size_t quote, char closing) noexcept {
    const std::size_t close = text.find(closing, quote + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
}

// The end of the table name that starts at `i`: bare or quoted names joined by full stops.
std::size_t qualifiedNameEnd(std::string_view text, std::size_t i) noexcept {
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '`' || c == '"') {
            i = skipUntil(text, i, c);
        } else if (isIdentifierByte(c)) {
            while (i < n && isIdentifierByte(text[i])) ++i;
        } else {
            break;
        }
        if (i >= n || text[i] != '.') break;
        ++i;
    }
    return i;
}

// Length of the comment opener at `i` ("--", "/*", MySQL's "#"), or 0. MySQL reads "--" as a
// comment only before a blank or a control byte.
std::size_t commentOpenerAt(std::string_view text, std::size_t i, Dialect dialect) noexcept {
    const std::size_t n = text.size();
    const char c = text[i];
    if (c == '#') return dialect == Dialect::mysql ? 1 : 0;
    if (i + 1 >= n) return 0;
    if (c == '/' && text[i + 1] == '*') return 2;
    if (c == '-' && text[i + 1] == '-' &&
        (dialect == Dialect::postgres || i + 2 >= n || static_cast<unsigned char>(text[i + 2]) <= ' ')) {
        return 2;
    }
    return 0;
}

// Index past the blanks and comments from `i`; `unclosed` is set when a block comment runs
// past the end.
std::size_t skipBlanksAndComments(std::string_view text, std::size_t i, Dialect dialect, bool& unclosed) noexcept {
    const std::size_t n = text.size();
    while (i < n) {
        if (isListBlank(text[i])) {
            ++i;
            continue;
        }
        const std::size_t opener = commentOpenerAt(text, i, dialect);
        if (opener == 0) break;
        const bool block = text[i] == '/';
        const std::size_t close = text.find(block ? "*/" : "\n", i + opener);
        if (close == std::string_view::npos) {
            unclosed = block;
            return n;
        }
        i = close + (block ? 2 : 1);
    }
    return i;
}

// The bytes that matter to the value scan: nesting, quotes, escapes, comment openers and, where
// the scan stops at each value, the comma between values.
using ValueStops = sqlscan::ByteSetCursor<',', '(', ')', '\'', '"', '`', '\\', '-', '/', '#'>;
// The same for a scan to the tuple's end: a comma at depth 0 changes nothing there.
using TupleStops = sqlscan::ByteSetCursor<'(', ')', '\'', '"', '`', '\\', '-', '/', '#'>;

// Scans a value (or a quoted value's cast suffix) from `pos` to the comma (when `Stops` holds it)
// or ")" at depth 0 that ends it, keeping a parenthesis depth and stepping over quoted stretches,
// so that _binary '…', X'…' or ::numeric(10,2) stay in one value. The text's size when nothing
// ends it or an unquoted comment opener (`sawComment`) ends the scan. `pos` follows "(", ",", a
// blank or a closing quote, none of them part of a word.
template <typename Stops>
std::size_t scanToValueEnd(std::string_view text, std::size_t pos, Dialect dialect, bool& sawComment,
                           Stops& stops) noexcept {
    const std::size_t n = text.size();
    const bool mysql = dialect == Dialect::mysql;
    // Within quotes only the closing byte and, where they escape, backslashes count. A doubled
    // single quote stays inside the string (which keeps its backslash escapes).
    const auto skipQuoted = [&](std::size_t i, char closing, bool backslashEscapes) {
        while (true) {
            stops.skipTo(i);
            i = stops.next();
            if (i >= n) return n;
            if (text[i] == '\\' && backslashEscapes) {
                i += 2;
            } else if (text[i] == closing && closing == '\'' && i + 1 < n && text[i + 1] == '\'') {
                i += 2;
            } else if (text[i] == closing) {
                return i + 1;
            } else {
                ++i;
            }
        }
    };
    std::size_t depth = 0;
    std::size_t i = pos;
    while (true) {
        stops.skipTo(i);
        i = stops.next();
        if (i >= n) return n;
        switch (text[i]) {
        case ',':
            if (depth == 0) return i;
            ++i;
            break;
        case '(':
            ++depth;
            ++i;
            break;
        case ')':
            if (depth == 0) return i;
            --depth;
            ++i;
            break;
        case '\'': {
            // A postgres escape string: E right before the quote, not ending a longer word.
            const bool escapeString =
                !mysql && i > pos && (text[i - 1] == 'E' || text[i - 1] == 'e') && !isIdentifierByte(text[i - 2]);
            i = skipQuoted(i + 1, '\'', mysql || escapeString);
            break;
        }
        case '"':
            // MySQL reads "…" as a string, with backslash escapes.
            i = skipQuoted(i + 1, '"', mysql);
            break;
        case '`':
            i = skipQuoted(i + 1, '`', false);
            break;
        case '\\':
            ++i;
            break;
        default:
            if (commentOpenerAt(text, i, dialect) != 0) {
                sawComment = true;
                return n;
            }
            ++i;
            break;
        }
    }
}

// The bytes of a MySQL tuple list outside its single-quoted strings that the tuple count looks
// at: ( ) " ` \\ - / #. Which bytes are inside a string follows from the quotes that no backslash
// escapes, by a running parity, so a string costs nothing byte by byte. Bytes it does not follow
// (a backslash, a double quote or a backquote outside a string) are picked too; the caller
// leaves such a statement to the value scan. A jump lands outside strings, after no backslash.
class MySQLCodeWindow {
public:
    void restart() noexcept {
        insideString_ = 0;
        afterOddBackslashes_ = 0;
    }

    std::uint64_t bits(std::string_view text, std::size_t base) noexcept {
        const std::uint64_t backslashes = sqlscan::byteSetMask<'\\'>(text, base);
        const std::uint64_t quotes = sqlscan::byteSetMask<'\''>(text, base) & ~escapedBytes(backslashes);
        // A running parity of the quotes: set from an opening quote up to its closing one.
        const std::uint64_t inside = sqlscan::prefixParity(quotes) ^ insideString_;
        insideString_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
        const std::uint64_t stops = sqlscan::byteSetMask<'(', ')', '"', '`', '-', '/', '#'>(text, base);
        return (stops | backslashes) & ~inside;
    }

private:
    // The bytes a run of backslashes of odd length escapes (a run may go on from the window
    // before).
    std::uint64_t escapedBytes(std::uint64_t backslashes) noexcept {
        constexpr std::uint64_t evenBits = 0x5555555555555555ULL;
        constexpr std::uint64_t oddBits = ~evenBits;
        const std::uint64_t startEdges = backslashes & ~(backslashes << 1);
        const std::uint64_t evenStartMask = evenBits ^ afterOddBackslashes_;
        const std::uint64_t evenStarts = startEdges & evenStartMask;
        const std::uint64_t oddStarts = startEdges & ~evenStartMask;
        const std::uint64_t evenCarries = backslashes + evenStarts;
        const std::uint64_t oddCarries = backslashes + oddStarts;
        const bool endsOdd = oddCarries < backslashes;
        const std::uint64_t oddCarriesIn = oddCarries | afterOddBackslashes_;
        afterOddBackslashes_ = endsOdd ? 1 : 0;
        return ((evenCarries & ~backslashes) & oddBits) | ((oddCarriesIn & ~backslashes) & evenBits);
    }

    std::uint64_t insideString_ = 0;        // all ones when the window before ended inside a string
    std::uint64_t afterOddBackslashes_ = 0;  // 1 when it ended with an odd run of backslashes
};

using MySQLCodeBytes = sqlscan::WindowCursor<MySQLCodeWindow>;

// The tuple list of a MySQL statement from `pos` (after VALUES) read as the value scan reads it:
// where the suffix starts, and the tuples before it. Absent where the value scan must read it
// itself: a tuple list that does not start with a tuple or ends inside one, a comment opener, a
// double-quoted string, a backquoted name or a backslash outside the single-quoted strings.
struct FastTupleCount {
    std::size_t tupleCount = 0;
    std::size_t suffixStart = 0;
    bool commaBeforeSuffix = false;
    bool isTupleListOpen = false;
};
std::optional<FastTupleCount> countMySQLTuples(std::string_view text, std::size_t pos) noexcept {
    const std::size_t n = text.size();
    const auto skipBlanks = [&] {
        while (pos < n && isListBlank(text[pos])) ++pos;
    };
    skipBlanks();
    if (pos == n || text[pos] != '(') return std::nullopt;
    MySQLCodeBytes code(text, pos);
    FastTupleCount count;
    while (true) {
        // At the "(" that opens a tuple.
        std::size_t depth = 0;
        std::size_t i = pos + 1;
        while (true) {
            code.skipTo(i);
            i = code.next();
            if (i >= n) return std::nullopt;
            const char c = text[i];
            if (c == ')' && depth == 0) break;
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            } else if (c == '"' || c == '`' || c == '\\' || commentOpenerAt(text, i, Dialect::mysql) != 0) {
                return std::nullopt;
            }
            ++i;
        }
        ++count.tupleCount;
        pos = i + 1;
        skipBlanks();
        if (pos == n || text[pos] != ',') {
            count.suffixStart = pos;
            return count;
        }
        ++pos;
        skipBlanks();
        if (pos == n) {
            count.suffixStart = n;
            count.isTupleListOpen = true;
            return count;
        }
        if (text[pos] != '(') {
            count.suffixStart = pos;
            count.commaBeforeSuffix = true;
            return count;
        }
    }
}

// `mysqlEscapes`: MySQL's \Z, which mysqldump and mariadb-dump write for the byte 0x1A.
void decodeQuotedContents(std::string_view contents, bool backslashEscapes, bool mysqlEscapes, std::string& out) {
    out.clear();
    out.reserve(contents.size());
    const std::size_t n = contents.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = contents[i];
        if (c == '\\' && backslashEscapes && i + 1 < n) {
            const char escaped = contents[i + 1];
            switch (escaped) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case '0': out.push_back('\0'); break;
            case 'Z': out.push_back(mysqlEscapes ? '\x1A' : 'Z'); break;
            default: out.push_back(escaped); break;
            }
            i += 2;
        } else if (c == '\'' && i + 1 < n && contents[i + 1] == '\'') {
            out.push_back('\'');
            i += 2;
        } else {
            out.push_back(c);
            ++i;
        }
    }
}

// What followed a quoted value's closing quote. A suffix that opens another string (MySQL's
// 'a' 'b') keeps a blank before it, or the re-quoted value and it would read as one string
// with a doubled quote inside.
void appendTypeCastSuffix(std::string& out, std::string_view suffix) {
    if (!suffix.empty() && suffix.front() == '\'') out.push_back(' ');
    out += suffix;
}

// Some of the eight bytes at `bytes` may be escaped when quoted: a quote, a backslash or a
// control byte below 0x0E. May flag others (the escape table decides); never misses one.
bool mayNeedEscape(const char* bytes) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    const std::uint64_t quotes = word ^ (ones * static_cast<unsigned char>('\''));
    const std::uint64_t backslashes = word ^ (ones * static_cast<unsigned char>('\\'));
    const std::uint64_t found = ((quotes - ones) & ~quotes) | ((backslashes - ones) & ~backslashes) |
                                ((word - ones * 0x0E) & ~word);
    return (found & highs) != 0;
}

// Grows `out` geometrically, so a caller that appends many statements to one buffer does not
// pay for a reallocation per statement.
void reserveMore(std::string& out, std::size_t extra) {
    const std::size_t needed = out.size() + extra;
    if (needed > out.capacity()) out.reserve(std::max(needed, out.capacity() * 2));
}

}  // namespace

// MARK: Values

std::optional<std::string_view> SQLInsertParser::SQLValue::unquotedString(std::string& scratch) const {
    if (isNull) return std::nullopt;
    if (!isQuotedString) return rawSQL;
    if (!contentsNeedDecoding) return quotedContents;
    decodeQuotedContents(quotedContents, usesBackslashEscapes, usesBackslashEscapes && !isPostgresEscapeString,
                         scratch);
    return std::string_view(scratch);
}

std::optional<std::string> SQLInsertParser::SQLValue::unquotedString() const {
    std::string scratch;
    const auto view = unquotedString(scratch);
    if (!view) return std::nullopt;
    return std::string(*view);
}

// MARK: Statement starts

std::optional<SQLInsertParser::DataStatementStart> SQLInsertParser::findDataStatementStart(
    std::string_view text) noexcept {
    const std::size_t n = text.size();
    // A byte-order mark before a file's first statement is no part of it.
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < n && isListBlank(text[i])) ++i;
    // Takes the word at `i` (whole, in any letter case) and the blanks after it.
    const auto word = [&](std::string_view upper) noexcept {
        const std::size_t end = i + upper.size();
        if (!startsWithNoCase(text.substr(i), upper) || (end < n && isIdentifierByte(text[end]))) return false;
        i = end;
        while (i < n && isListBlank(text[i])) ++i;
        return true;
    };
    DataStatementStart start;
    if (word("INSERT")) {
        if (!word("LOW_PRIORITY") && !word("DELAYED")) word("HIGH_PRIORITY");
        word("IGNORE");
        word("INTO");
    } else if (word("REPLACE")) {
        start.kind = DataStatementStart::Kind::replace;
        if (!word("LOW_PRIORITY")) word("DELAYED");
        word("INTO");
    } else if (word("LOAD")) {
        if (!word("DATA")) return std::nullopt;
        start.kind = DataStatementStart::Kind::loadData;
        // The file name and options come before INTO TABLE.
        while (i < n && !(word("INTO") && word("TABLE"))) {
            if (text[i] == '\'') {
                i = skipSingleQuoted(text, i, true);
            } else {
                while (i < n && !isListBlank(text[i])) ++i;
                while (i < n && isListBlank(text[i])) ++i;
            }
        }
    } else {
        return std::nullopt;
    }
    start.nameOffset = i;
    return start;
}

std::optional<std::string> SQLInsertParser::readTargetTable(std::string_view statement, bool wholeWithin) {
    std::string name;
    if (!readTargetTable(statement, wholeWithin, name)) return std::nullopt;
    return name;
}

bool SQLInsertParser::readTargetTable(std::string_view statement, bool wholeWithin, std::string& into) {
    const auto start = findDataStatementStart(statement);
    if (!start) return false;
    const std::size_t end = qualifiedNameEnd(statement, start->nameOffset);
    if (wholeWithin && end >= statement.size()) return false;
    normalizeIdentifier(statement.substr(start->nameOffset, end - start->nameOffset), into);
    return !into.empty();
}

SQLInsertParser::TargetReading SQLInsertParser::readTargetTableWithReach(std::string_view statement,
                                                                          std::string& into) {
    const auto start = findDataStatementStart(statement);
    if (!start) return {};
    const std::size_t nameEnd = qualifiedNameEnd(statement, start->nameOffset);
    normalizeIdentifier(statement.substr(start->nameOffset, nameEnd - start->nameOffset), into);
    TargetReading reading{.isStart = true, .isNamed = !into.empty()};
    if (start->kind == DataStatementStart::Kind::loadData) return reading;
    // The start's words are tried at or before the name, each with the byte after it: the longest
    // is HIGH_PRIORITY. The name's reading stops at the byte after it.
    constexpr std::size_t longestWordReach = std::string_view("HIGH_PRIORITY").size() + 1;
    const std::size_t reach = std::max(start->nameOffset + longestWordReach, nameEnd + 1);
    if (reach <= statement.size()) reading.reach = reach;
    return reading;
}

bool SQLInsertParser::isWellFormed(const ParsedInsert& parsed, Dialect dialect) noexcept {
    if (parsed.isTupleListOpen || parsed.commaBeforeSuffix || parsed.holdsComment) return false;
    return isWellFormedSuffix(parsed.suffix, dialect);
}

bool SQLInsertParser::isWellFormedSuffix(std::string_view suffix, Dialect dialect) noexcept {
    bool unclosed = false;
    std::size_t i = skipBlanksAndComments(suffix, 0, dialect, unclosed);
    if (i == suffix.size()) return !unclosed;
    if (suffix[i] != ';') {
        bool clause = false;
        for (const std::string_view word : {"ON", "RETURNING", "AS"}) {
            const std::size_t end = i + word.size();
            if (startsWithNoCase(suffix.substr(i), word) && (end == suffix.size() || !isIdentifierByte(suffix[end]))) {
                clause = true;
            }
        }
        if (!clause) return false;
        // The clause runs to the terminator outside its strings and comments.
        while (i < suffix.size() && suffix[i] != ';') {
            if (suffix[i] == '\'' || suffix[i] == '"' || suffix[i] == '`') {
                i = suffix[i] == '\'' ? skipSingleQuoted(suffix, i, dialect == Dialect::mysql)
                                      : skipUntil(suffix, i, suffix[i]);
            } else if (commentOpenerAt(suffix, i, dialect) != 0) {
                i = skipBlanksAndComments(suffix, i, dialect, unclosed);
            } else {
                ++i;
            }
        }
        if (i == suffix.size()) return !unclosed;
    }
    // After the terminator: blanks and comments that close before the line ends.
    return SQLLexer::holdsOnlyBlanksAndComments(suffix.substr(i + 1), dialect);
}

std::optional<SQLInsertParser::TupleCount> SQLInsertParser::countTuples(std::string_view line, Dialect dialect,
                                                                        bool multiLine) {
    const std::string_view text = withoutLineTerminator(line);
    // Only checked: the copy needs neither the table nor the columns.
    const auto keyword = readHeader(text, dialect, multiLine, nullptr);
    if (!keyword) return std::nullopt;

    TupleCount count;
    if (dialect == Dialect::mysql) {
        if (const auto fast = countMySQLTuples(text, keyword->end)) {
            count.tupleCount = fast->tupleCount;
            count.isTupleListOpen = fast->isTupleListOpen;
            count.suffix = line.substr(fast->suffixStart);
            count.isWellFormed =
                !fast->isTupleListOpen && !fast->commaBeforeSuffix && isWellFormedSuffix(count.suffix, dialect);
            return count;
        }
    }
    const std::size_t n = text.size();
    std::size_t pos = keyword->end;
    std::size_t suffixStart = n;
    bool afterComma = false;
    bool commaBeforeSuffix = false;
    bool holdsComment = false;
    const auto skipBlanks = [&] {
        while (pos < n && isListBlank(text[pos])) ++pos;
    };
    TupleStops stops(text, pos);
    while (true) {
        skipBlanks();
        if (pos == n) {
            count.isTupleListOpen = afterComma;
            break;
        }
        if (text[pos] != '(') {
            suffixStart = pos;
            commaBeforeSuffix = afterComma;
            break;
        }
        pos = scanToValueEnd(text, pos + 1, dialect, holdsComment, stops);
        ++count.tupleCount;
        if (pos == n) {
            count.isTupleListOpen = true;
            break;
        }
        ++pos;
        skipBlanks();
        if (pos == n) break;
        if (text[pos] != ',') {
            suffixStart = pos;
            break;
        }
        ++pos;
        afterComma = true;
    }
    if (count.tupleCount == 0) return std::nullopt;
    count.suffix = line.substr(suffixStart);
    count.isWellFormed =
        !count.isTupleListOpen && !commaBeforeSuffix && !holdsComment && isWellFormedSuffix(count.suffix, dialect);
    return count;
}

// MARK: Parsing

std::optional<SQLInsertParser::ParsedInsert> SQLInsertParser::parseInsertLine(std::string_view line, Dialect dialect) {
    ParsedInsert parsed;
    if (!parse(line, dialect, false, parsed)) return std::nullopt;
    return parsed;
}

bool SQLInsertParser::parseInsertLine(std::string_view line, Dialect dialect, ParsedInsert& into) {
    return parse(line, dialect, false, into);
}

std::optional<SQLInsertParser::ParsedInsert> SQLInsertParser::parseInsertStatement(std::string_view text,
                                                                                   Dialect dialect) {
    ParsedInsert parsed;
    if (!parse(text, dialect, true, parsed)) return std::nullopt;
    return parsed;
}

bool SQLInsertParser::parseInsertStatement(std::string_view text, Dialect dialect, ParsedInsert& into) {
    return parse(text, dialect, true, into);
}

bool SQLInsertParser::parseStatementHeader(std::string_view text, Dialect dialect, bool multiLine, ParsedInsert& into) {
    return readHeader(withoutLineTerminator(text), dialect, multiLine, &into).has_value();
}

std::optional<SQLInsertParser::KeywordRange> SQLInsertParser::readHeader(std::string_view text, Dialect dialect,
                                                                         bool multiLine, ParsedInsert* into) {
    const auto start = findDataStatementStart(text);
    if (!start || start->kind == DataStatementStart::Kind::loadData) return std::nullopt;
    const auto keyword = findValuesKeyword(text, qualifiedNameEnd(text, start->nameOffset), dialect, multiLine);
    if (!keyword || !parseInsertHeader(text.substr(start->nameOffset, keyword->begin - start->nameOffset), into)) {
        return std::nullopt;
    }
    return keyword;
}

bool SQLInsertParser::parse(std::string_view line, Dialect dialect, bool multiLine, ParsedInsert& into) {
    const std::string_view text = withoutLineTerminator(line);
    const auto keyword = readHeader(text, dialect, multiLine, &into);
    if (!keyword) return false;

    into.prefix = text.substr(0, keyword->end);
    into.keepsLineLayout = multiLine;
    const std::size_t suffixStart = parseTupleList(text.substr(keyword->end), dialect, multiLine, into).end;
    if (into.tuples.empty()) return false;
    // The suffix runs to the end of the text, so with the terminator it is the line's tail.
    into.suffix = line.substr(keyword->end + suffixStart);
    return true;
}

std::optional<SQLInsertParser::KeywordRange> SQLInsertParser::findValuesKeyword(std::string_view text,
                                                                                std::size_t from, Dialect dialect,
                                                                                bool multiLine) {
    const std::size_t n = text.size();
    // Only quotes and a V can matter; the names and blanks between them are passed over whole.
    sqlscan::ByteSetCursor<'\'', '"', '`', 'V', 'v'> stops(text, from);
    std::size_t i = from;
    while (true) {
        stops.skipTo(i);
        i = stops.next();
        if (i >= n) return std::nullopt;
        const char c = text[i];
        if (c == '\'') {
            // A backslash escapes here in either dialect, as a doubled quote does.
            i = skipSingleQuoted(text, i, true);
            continue;
        }
        if (c == '"' || c == '`') {
            i = skipUntil(text, i, c);
            continue;
        }
        if (i + 5 < n && startsWithNoCase(text.substr(i), "VALUE")) {
            // MySQL takes VALUE for VALUES; in PostgreSQL it ends OVERRIDING SYSTEM VALUE.
            const std::size_t length = toUpperAscii(text[i + 5]) == 'S' ? 6 : 5;
            if ((length == 6 || dialect != Dialect::postgres) && i + length < n) {
                const bool before = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == ')' ||
                                    (multiLine && isLineBreak(text[i - 1]));
                const char next = text[i + length];
                const bool after = next == ' ' || next == '\t' || next == '(' || (multiLine && isLineBreak(next));
                if (before && after) {
                    std::size_t end = i + length;
                    while (end < n && (text[end] == ' ' || text[end] == '\t')) ++end;
                    return KeywordRange{i, end};
                }
            }
        }
        ++i;
    }
}

void SQLInsertParser::normalizeIdentifier(std::string_view name, std::string& out) {
    const std::string_view trimmed = trimNameSpace(name);
    // Reuses `out`'s storage: the same column list comes with every statement of a table.
    out.assign(trimmed);
    // Names are short: a plain loop beats a library search per quote.
    if (std::ranges::any_of(trimmed, isNameQuote)) std::erase_if(out, isNameQuote);
}

bool SQLInsertParser::parseInsertHeader(std::string_view header, ParsedInsert* into) {
    // The table's name, then nothing or the column list: the name is read exactly as
    // `readTargetTable` reads it, so a statement is never judged by two different names.
    const std::size_t nameEnd = qualifiedNameEnd(header, 0);
    const std::string_view name = header.substr(0, nameEnd);
    if (into != nullptr) {
        normalizeIdentifier(name, into->table);
        if (into->table.empty()) return false;
    } else if (!holdsNameBytes(name)) {
        return false;
    }
    const std::string_view rest = withoutOverridingClause(unicode::trimWhitespaceAndNewlines(header.substr(nameEnd)));
    if (rest.empty()) {
        if (into != nullptr) into->columns.reset();
        return true;
    }
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return false;
    const std::string_view list = rest.substr(1, rest.size() - 2);
    // Every stretch between commas that is not empty is a column, blank or not.
    if (list.find_first_not_of(',') == std::string_view::npos) return false;
    if (into == nullptr) return true;
    // A table's statements repeat its column list: the same text reads to the same names.
    if (into->columns && into->columnListText.text == list) return true;
    into->columnListText.text.clear();
    if (!into->columns) into->columns.emplace();
    std::vector<std::string>& columns = *into->columns;
    std::size_t count = 0;
    std::size_t pieceStart = 0;
    while (pieceStart <= list.size()) {
        std::size_t comma = list.find(',', pieceStart);
        if (comma == std::string_view::npos) comma = list.size();
        if (comma > pieceStart) {
            if (count == columns.size()) columns.emplace_back();
            normalizeIdentifier(list.substr(pieceStart, comma - pieceStart), columns[count]);
            ++count;
        }
        pieceStart = comma + 1;
    }
    columns.resize(count);
    into->columnListText.text.assign(list);
    return true;
}

SQLInsertParser::TupleListStop SQLInsertParser::parseTupleList(std::string_view text, Dialect dialect, bool multiLine,
                                                               ParsedInsert& into, std::size_t from,
                                                               std::size_t maxTuples) {
    into.values.clear();
    into.tuples.clear();
    into.holdsComment = false;
    into.isTupleListOpen = false;
    into.commaBeforeSuffix = false;
    const std::size_t n = text.size();
    std::size_t pos = from;
    std::size_t suffixStart = n;
    // A later slice starts after the comma that ended the one before.
    bool afterComma = from > 0;
    ValueStops stops(text, from);

    const auto skipBlanks = [&] {
        const std::size_t runStart = pos;
        while (pos < n && isListBlank(text[pos])) ++pos;
        const std::string_view run = text.substr(runStart, pos - runStart);
        return multiLine && holdsLineBreak(run) ? run : std::string_view();
    };

    while (true) {
        const std::string_view leading = skipBlanks();
        if (pos == n) {
            into.isTupleListOpen = afterComma;
            break;
        }
        if (text[pos] != '(') {
            suffixStart = pos;
            into.commaBeforeSuffix = afterComma;
            break;
        }
        ++pos;

        Tuple tuple{.firstValue = into.values.size(), .leadingBreak = leading};
        bool closed = false;
        while (true) {
            skipBlanks();
            if (pos == n) break;
            if (text[pos] == ')') {
                ++pos;
                closed = true;
                break;
            }

            SQLValue& value = into.values.emplace_back();
            const std::size_t valueStart = pos;
            std::size_t quote = pos;
            const char first = text[pos];
            if (pos + 1 < n && text[pos + 1] == '\'') {
                if (dialect == Dialect::postgres && (first == 'E' || first == 'e')) {
                    value.isPostgresEscapeString = true;
                    quote = pos + 1;
                } else if (first == 'N' || first == 'n') {
                    value.isNationalString = true;
                    quote = pos + 1;
                }
            }

            if (text[quote] == '\'') {
                value.isQuotedString = true;
                value.usesBackslashEscapes = dialect == Dialect::mysql || value.isPostgresEscapeString;
                const bool backslashEscapes = value.usesBackslashEscapes;
                bool needsDecoding = false;
                std::size_t i = quote + 1;
                std::size_t contentsEnd = n;
                std::size_t afterQuote = n;
                while (true) {
                    i = findQuoteEnd(text, i, backslashEscapes);
                    if (i >= n) break;
                    if (text[i] == '\\') {
                        // A backslash as the very last character is an ordinary one.
                        if (i + 1 < n) needsDecoding = true;
                        i += 2;
                    } else if (i + 1 < n && text[i + 1] == '\'') {
                        needsDecoding = true;
                        i += 2;
                    } else {
                        contentsEnd = i;
                        afterQuote = i + 1;
                        break;
                    }
                }
                value.contentsNeedDecoding = needsDecoding;
                value.quotedContents = text.substr(quote + 1, contentsEnd - (quote + 1));
                const std::size_t end = scanToValueEnd(text, afterQuote, dialect, into.holdsComment, stops);
                value.typeCastSuffix = trimValueSpace(text.substr(afterQuote, end - afterQuote), multiLine);
                value.rawSQL = trimValueSpace(text.substr(valueStart, end - valueStart), multiLine);
                pos = end;
            } else {
                const std::size_t end = scanToValueEnd(text, valueStart, dialect, into.holdsComment, stops);
                value.rawSQL = trimValueSpace(text.substr(valueStart, end - valueStart), multiLine);
                value.isNull = value.rawSQL.size() == 4 && startsWithNoCase(value.rawSQL, "NULL");
                pos = end;
            }

            skipBlanks();
            if (pos == n) break;
            if (text[pos] == ')') {
                ++pos;
                closed = true;
                break;
            }
            ++pos;  // the comma before the next value
        }

        tuple.valueCount = into.values.size() - tuple.firstValue;
        if (!closed) {
            into.tuples.push_back(tuple);
            into.isTupleListOpen = true;
            break;
        }
        tuple.trailingBreak = skipBlanks();
        into.tuples.push_back(tuple);
        if (pos == n) break;
        if (text[pos] != ',') {
            suffixStart = pos;
            break;
        }
        ++pos;
        afterComma = true;
        if (into.tuples.size() == maxTuples) return {.end = pos, .isSliceEnd = true};
    }
    return {.end = suffixStart};
}

// MARK: Writing

void SQLInsertParser::appendQuotedSQLString(std::string& out, std::string_view text, Dialect dialect,
                                            bool useEscapePrefix) {
    // The escape written for each byte, or nothing for a byte that stays as it is.
    using EscapeTable = std::array<std::string_view, 256>;
    static constexpr EscapeTable mysqlEscapes = [] {
        EscapeTable table{};
        table['\\'] = "\\\\";
        table['\''] = "\\'";
        table['\n'] = "\\n";
        table['\r'] = "\\r";
        table['\t'] = "\\t";
        table[0] = "\\0";
        return table;
    }();
    static constexpr EscapeTable postgresEscapes = [] {
        EscapeTable table{};
        table['\''] = "''";
        return table;
    }();
    static constexpr EscapeTable postgresEscapeStringEscapes = [] {
        EscapeTable table{};
        table['\\'] = "\\\\";
        table['\''] = "''";
        table['\n'] = "\\n";
        table['\r'] = "\\r";
        table['\t'] = "\\t";
        return table;
    }();
    const bool escapePrefix = dialect == Dialect::postgres && useEscapePrefix;
    const EscapeTable& escapes =
        dialect == Dialect::mysql ? mysqlEscapes : (escapePrefix ? postgresEscapeStringEscapes : postgresEscapes);

    reserveMore(out, text.size() + 4);
    out += escapePrefix ? "E'" : "'";
    const std::size_t n = text.size();
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < n) {
        // Eight bytes none of which any dialect escapes are passed over at once.
        if (i + 8 <= n && !mayNeedEscape(text.data() + i)) {
            i += 8;
            continue;
        }
        for (const std::size_t stop = std::min(n, i + 8); i < stop; ++i) {
            const std::string_view escape = escapes[static_cast<unsigned char>(text[i])];
            if (escape.empty()) continue;
            out.append(text.data() + run, i - run);
            out += escape;
            run = i + 1;
        }
    }
    out.append(text.data() + run, n - run);
    out.push_back('\'');
}

std::string SQLInsertParser::quoteSQLString(std::string_view text, Dialect dialect, bool useEscapePrefix) {
    std::string out;
    appendQuotedSQLString(out, text, dialect, useEscapePrefix);
    return out;
}

SQLInsertParser::RebuildCounts SQLInsertParser::rebuildInsertLine(const ParsedInsert& parsed,
                                                                  std::span<const ColumnRule* const> columnRules,
                                                                  const DeterministicScrubber& scrubber,
                                                                  Dialect dialect, std::string& out) {
    reserveMore(out, parsed.prefix.size() + 64 * parsed.tuples.size() + parsed.suffix.size());
    out += parsed.prefix;
    const RebuildCounts counts = appendTuples(parsed, columnRules, scrubber, dialect, out, 0);
    if (parsed.commaBeforeSuffix) out.push_back(',');
    out += parsed.suffix;
    return counts;
}

std::optional<SQLInsertParser::RebuildCounts> SQLInsertParser::rewriteInSlices(
    std::string_view text, Dialect dialect, bool multiLine, std::span<const ColumnRule* const> columnRules,
    const DeterministicScrubber& scrubber, std::string& out, ParsedInsert& slice, std::size_t tuplesPerSlice) {
    const std::string_view body = withoutLineTerminator(text);
    const auto keyword = readHeader(body, dialect, multiLine, &slice);
    if (!keyword) return std::nullopt;
    slice.keepsLineLayout = multiLine;
    const std::string_view list = body.substr(keyword->end);
    const std::size_t mark = out.size();
    out += body.substr(0, keyword->end);
    RebuildCounts counts;
    TupleListStop stop;
    do {
        stop = parseTupleList(list, dialect, multiLine, slice, stop.end, tuplesPerSlice);
        if (slice.tuples.empty() && counts.tupleCount == 0) {
            out.resize(mark);
            return std::nullopt;
        }
        // The comma that ended the slice before.
        if (counts.tupleCount > 0 && !slice.tuples.empty()) out.push_back(',');
        const RebuildCounts sliceCounts = appendTuples(slice, columnRules, scrubber, dialect, out, counts.tupleCount);
        counts.tupleCount += sliceCounts.tupleCount;
        counts.changedCount += sliceCounts.changedCount;
    } while (stop.isSliceEnd);
    if (slice.commaBeforeSuffix) out.push_back(',');
    out += text.substr(keyword->end + stop.end);
    return counts;
}

SQLInsertParser::RebuildCounts SQLInsertParser::appendTuples(const ParsedInsert& parsed,
                                                             std::span<const ColumnRule* const> columnRules,
                                                             const DeterministicScrubber& scrubber, Dialect dialect,
                                                             std::string& out, std::int64_t rowsBefore) {
    RebuildCounts counts{.tupleCount = static_cast<std::int64_t>(parsed.tuples.size())};
    std::string scratch;
    bool firstTuple = true;
    for (const Tuple& tuple : parsed.tuples) {
        if (!firstTuple) out.push_back(',');
        firstTuple = false;
        if (parsed.keepsLineLayout) out += tuple.leadingBreak;
        out.push_back('(');
        std::size_t lastValueStart = out.size();
        for (std::size_t position = 0; position < tuple.valueCount; ++position) {
            if (position > 0) out.push_back(',');
            lastValueStart = out.size();
            const SQLValue& value = parsed.values[tuple.firstValue + position];
            const ColumnRule* rule = position < columnRules.size() ? columnRules[position] : nullptr;
            if (rule == nullptr) {
                // Unruled neighbours written back to back, one comma apart, are copied as one
                // stretch of the source text: the same bytes as value by value.
                const char* const runStart = value.rawSQL.data();
                std::size_t runLength = value.rawSQL.size();
                std::size_t lastOffset = 0;
                while (runStart != nullptr && position + 1 < tuple.valueCount &&
                       (position + 1 >= columnRules.size() || columnRules[position + 1] == nullptr)) {
                    const std::string_view next = parsed.values[tuple.firstValue + position + 1].rawSQL;
                    const auto gapAt = reinterpret_cast<std::uintptr_t>(runStart) + runLength;
                    if (reinterpret_cast<std::uintptr_t>(next.data()) != gapAt + 1 || runStart[runLength] != ',') break;
                    lastOffset = runLength + 1;
                    runLength += 1 + next.size();
                    ++position;
                }
                lastValueStart += lastOffset;
                out.append(runStart, runLength);
                continue;
            }
            const std::optional<std::string_view> input = value.unquotedString(scratch);
            std::optional<std::string> result;
            try {
                result = scrubber.scrub(input, *rule);
            } catch (const UnscrubbableValueError& error) {
                const auto row = rowsBefore + (&tuple - parsed.tuples.data()) + 1;
                throw UnscrubbableValueError(std::string(error.what()) + " (row " + std::to_string(row) +
                                             " of the statement, column " + rule->columnName + ")");
            }
            if (!result) {
                out += "NULL";
                if (input) ++counts.changedCount;
                continue;
            }
            if (!input) {
                appendQuotedSQLString(out, *result, dialect, false);
                appendTypeCastSuffix(out, value.typeCastSuffix);
                ++counts.changedCount;
                continue;
            }
            if (!value.isQuotedString && *result == *input) {
                out += value.rawSQL;
                continue;
            }
            if (*result != *input) ++counts.changedCount;
            // N'…' stays a national literal, in the letter case it was written.
            if (value.isNationalString) out.push_back(value.rawSQL.front());
            appendQuotedSQLString(out, *result, dialect, value.isPostgresEscapeString);
            appendTypeCastSuffix(out, value.typeCastSuffix);
        }
        // An empty last value (as in "(1,,)") would vanish before ")": a comma keeps it.
        if (tuple.valueCount > 0 && out.size() == lastValueStart) out.push_back(',');
        out.push_back(')');
        if (parsed.keepsLineLayout) out += tuple.trailingBreak;
    }
    return counts;
}

}  // namespace veilbrook
