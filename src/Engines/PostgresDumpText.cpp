/*
 * Tracks, line by line, whether dump text is inside a string, quoted name, dollar quote or block
 * comment, and reads the database that a psql connect line names. The scanner alternates between
 * searching plain text for the next opening delimiter and searching for the close that fits the
 * current state. That state, the dollar tag, the comment depth and the string setting outlive each
 * call, so lines must be fed in order, one per call. The connect reader is independent of all this
 * and keeps nothing between calls.
 */
#include "Engines/PostgresDumpText.h"

#include "Engines/SQLTextScan.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

using sqlscan::isIdentifierByte;
using sqlscan::startsWithNoCase;

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The cast matters where char is signed: bytes of multibyte UTF-8 letters would compare as
// negative and fail the 0x80 test. Digits are excluded, so a parameter such as $1 opens no quote.
constexpr bool isTagStart(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' || byte >= 0x80;
}

// The dollar-quote tag ($$ or $name$) that starts at `i`, or empty.
std::string_view dollarTagAt(std::string_view line, std::size_t i) noexcept {
    if (i > 0 && isIdentifierByte(line[i - 1])) return {};  // part of a name such as a$b
    std::size_t end = i + 1;
    if (end < line.size() && isTagStart(line[end])) {
        while (end < line.size() && isIdentifierByte(line[end]) && line[end] != '$') ++end;
    }
    // The view includes both dollars: for "$fn$ BEGIN" at 0, `end` stops at 3 and the tag is the
    // four bytes "$fn$".
    if (end >= line.size() || line[end] != '$') return {};
    return line.substr(i, end + 1 - i);
}

std::string_view trimmedFront(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    return text.substr(start);
}

// The next argument of a psql meta-command: a double-quoted word ("" is a quote) or a run of
// non-blank bytes; `rest` moves past it.
std::string nextArgument(std::string_view& rest) {
    // An empty result means either that nothing was left or that the word was "". An unclosed
    // quote takes the rest of the line.
    rest = trimmedFront(rest);
    std::string word;
    if (!rest.empty() && rest.front() == '"') {
        std::size_t i = 1;
        while (i < rest.size()) {
            if (rest[i] == '"') {
                if (i + 1 < rest.size() && rest[i + 1] == '"') {
                    word.push_back('"');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            word.push_back(rest[i++]);
        }
        rest.remove_prefix(i);
        return word;
    }
    std::size_t i = 0;
    while (i < rest.size() && !isBlank(rest[i])) word.push_back(rest[i++]);
    rest.remove_prefix(i);
    return word;
}

// The dbname of a connection string ("dbname='my db' host=x"), or absent.
std::optional<std::string> dbnameOf(std::string_view connection) {
    // Reads one key=value pair per round and cuts off what was consumed. For "host=x dbname='my
    // db'", the first round ends at offset 6 and the second returns "my db". The first dbname
    // wins.
    std::size_t at = 0;
    while (at < connection.size()) {
        connection = trimmedFront(connection.substr(at));
        at = 0;
        const std::size_t equals = connection.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string_view key = connection.substr(0, equals);
        while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
        std::size_t i = equals + 1;
        while (i < connection.size() && isBlank(connection[i])) ++i;
        std::string value;
        if (i < connection.size() && connection[i] == '\'') {
            for (++i; i < connection.size() && connection[i] != '\''; ++i) {
                // A backslash makes the next byte literal, so \' does not close the value.
                if (connection[i] == '\\' && i + 1 < connection.size()) ++i;
                value.push_back(connection[i]);
            }
            // Steps over the closing quote. If there was none, `i` ends up one past the size,
            // which the loop condition catches before substr could throw.
            ++i;
        } else {
            while (i < connection.size() && !isBlank(connection[i])) value.push_back(connection[i++]);
        }
        if (key == "dbname") return value;
        at = i;
    }
    return std::nullopt;
}

}  // namespace

// Runs only in State::none. Returns the offset just past the delimiter that changed the state, or
// the line's size if nothing opened.
std::size_t DumpTextState::scanOutside(std::string_view line, std::size_t i) {
    // The setting is read only where a line begins outside any quote or comment, so the same words
    // inside a function body or string change nothing. Both "= off" and "TO 'off'" are understood.
    if (i == 0) {
        const std::string_view statement = trimmedFront(line);
        constexpr std::string_view setting = "SET STANDARD_CONFORMING_STRINGS";
        if (startsWithNoCase(statement, setting)) {
            std::string_view value = trimmedFront(statement.substr(setting.size()));
            if (value.starts_with('=')) {
                value.remove_prefix(1);
            } else if (startsWithNoCase(value, "TO")) {
                value.remove_prefix(2);
            }
            value = trimmedFront(value);
            if (value.starts_with('\'')) value.remove_prefix(1);
            if (startsWithNoCase(value, "OFF")) standardConformingStrings_ = false;
            if (startsWithNoCase(value, "ON")) standardConformingStrings_ = true;
        }
    }
    for (; i < line.size(); ++i) {
        const char c = line[i];
        switch (c) {
        case '\'': {
            // The E must stand alone: E'a\'b' is an escape string, but in nameE'x' the E belongs
            // to the name before it.
            const bool prefixed = i > 0 && (line[i - 1] == 'E' || line[i - 1] == 'e') &&
                                  !(i > 1 && isIdentifierByte(line[i - 2]));
            // This decides where the string ends. With the setting on, 'C:\' closes at its second
            // quote; with it off, that quote is escaped and the string goes on.
            state_ = prefixed || !standardConformingStrings_ ? State::escapeString : State::string;
            return i + 1;
        }
        case '"': state_ = State::quotedName; return i + 1;
        case '-':
            // A line comment ends with its line, so the state stays none and the remaining bytes
            // are skipped, quotes included.
            if (i + 1 < line.size() && line[i + 1] == '-') return line.size();
            break;
        case '/':
            if (i + 1 < line.size() && line[i + 1] == '*') {
                state_ = State::blockComment;
                commentDepth_ = 1;
                return i + 2;
            }
            break;
        case '$': {
            const std::string_view tag = dollarTagAt(line, i);
            if (!tag.empty()) {
                state_ = State::dollarQuoted;
                dollarTag_.assign(tag);
                // Resumes after the whole tag; otherwise the opening tag would be found as its own
                // close.
                return i + tag.size();
            }
            break;
        }
        default: break;
        }
    }
    return line.size();
}

void DumpTextState::scan(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        switch (state_) {
        case State::none: i = scanOutside(line, i); break;
        case State::string:
        case State::escapeString: {
            const bool backslashes = state_ == State::escapeString;
            for (; i < line.size(); ++i) {
                if (backslashes && line[i] == '\\') {
                    ++i;
                } else if (line[i] == '\'') {
                    if (i + 1 < line.size() && line[i + 1] == '\'') {
                        ++i;
                    } else {
                        state_ = State::none;
                        ++i;
                        break;
                    }
                }
            }
            break;
        }
        case State::quotedName: {
            const std::size_t close = line.find('"', i);
            if (close == std::string_view::npos) return;
            // A doubled quote reopens the name at once, which is the same as staying in it.
            state_ = State::none;
            i = close + 1;
            if (i < line.size() && line[i] == '"') {
                state_ = State::quotedName;
                ++i;
            }
            break;
        }
        case State::dollarQuoted: {
            const std::size_t close = line.find(dollarTag_, i);
            // No closing tag on this line: the body goes on, and the next call searches again for
            // the stored tag.
            if (close == std::string_view::npos) return;
            state_ = State::none;
            i = close + dollarTag_.size();
            break;
        }
        case State::blockComment: {
            for (; i < line.size() && state_ == State::blockComment; ++i) {
                if (line.substr(i).starts_with("/*")) {
                    ++commentDepth_;
                    ++i;
                } else if (line.substr(i).starts_with("*/")) {
                    ++i;
                    if (--commentDepth_ == 0) state_ = State::none;
                }
            }
            break;
        }
        }
    }
}

std::optional<std::string> connectedDatabase(std::string_view line) {
    std::string_view rest = trimmedFront(line);
    // The long form is tested first because \c is also a prefix of it, and would leave "onnect" to
    // be rejected below.
    if (startsWithNoCase(rest, "\\CONNECT")) {
        rest.remove_prefix(8);
    } else if (startsWithNoCase(rest, "\\C")) {
        rest.remove_prefix(2);
    } else {
        return std::nullopt;
    }
    // Rejects longer commands that merely begin alike, such as \copy.
    if (!rest.empty() && !isBlank(rest.front())) return std::nullopt;
    std::string argument = nextArgument(rest);
    // Must come before the search for '=', since -reuse-previous=on contains one and would be
    // taken for a connection string.
    if (argument.starts_with("-reuse-previous")) argument = nextArgument(rest);
    // A missing name or "-" names no new database, so the result is the same as for a line that is
    // no connect command.
    if (argument.empty() || argument == "-") return std::nullopt;
    if (argument.find('=') != std::string::npos) return dbnameOf(argument);
    return argument;
}

}  // namespace veilbrook::PostgresStreamEngine
