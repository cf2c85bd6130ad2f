/*
 * Runs a byte-level state machine over SQL text to find where statements end. scan() jumps through
 * strings, quoted names, comments and dollar quotes by searching for the bytes that close them,
 * and steps byte by byte through code, where a terminator counts. Its progress is kept in members,
 * so a construct left open at the end of one text continues in the next, and pieces have to be fed
 * in order. After a terminator the caller resumes with the rest of the text.
 */
#include "Engines/SQLLexer.h"

#include "Engines/SQLTextScan.h"

namespace veilbrook {

namespace {

using Dialect = SQLInsertParser::Dialect;
using sqlscan::findQuoteEnd;
using sqlscan::isIdentifierByte;

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// What may follow a string value: the next value, the tuple's end, a cast, the terminator, an
// adjacent string or a concatenation.
constexpr bool canFollowString(char c) noexcept {
    return c == ',' || c == ')' || c == ':' || c == ';' || c == '\'' || c == '|';
}

// Length of the dollar-quote tag ("$$" or "$name$") that starts at `i`, or 0.
std::size_t dollarTagLength(std::string_view text, std::size_t i) noexcept {
    std::size_t end = i + 1;
    // A digit after '$' means a parameter such as $1, not a tag.
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') return 0;
    while (end < text.size() && text[end] != '$' && isIdentifierByte(text[end])) ++end;
    // For "$fn$" at i = 0 the loop stops at end = 3, giving 4 with both dollar signs counted; "$$"
    // gives 2.
    return end < text.size() && text[end] == '$' ? end - i + 1 : 0;
}

}  // namespace

bool SQLLexer::holdsOnlyBlanksAndComments(std::string_view text, Dialect dialect) {
    SQLLexer lexer(dialect);
    // A line comment may stay open, since the text's end closes it. A ';' makes scan() return an
    // index, so the result is false.
    return lexer.scan(text) == std::string_view::npos && !lexer.sawStatement() &&
           (lexer.state() == State::code || lexer.state() == State::lineComment);
}

void SQLLexer::reset() noexcept {
    state_ = State::code;
    significant_ = false;
    depth_ = 0;
    commentDepth_ = 0;
    dollarTag_.clear();
    lastSignificant_ = 0;
    // Cleared so that an E or a word ending the old text cannot change how a quote or '$' at the
    // start of the new one is read.
    previous_ = 0;
    beforePrevious_ = 0;
    stringSpansLines_ = false;
    checkAfterString_ = false;
    strayAfterString_ = false;
}

void SQLLexer::enterCode(char closing) noexcept {
    state_ = State::code;
    // The closing byte stands for the whole quoted item. Comments return to code without this
    // call, so they leave the last significant byte alone.
    lastSignificant_ = closing;
}

std::size_t SQLLexer::scan(std::string_view text) {
    const std::size_t n = text.size();
    // Looks back across the start of `text`: at i = 0, one back is previous_ and two back is
    // beforePrevious_; at i = 1, two back is previous_.
    const auto byteBefore = [&](std::size_t i, std::size_t back) noexcept {
        if (i >= back) return text[i - back];
        return i + 1 == back ? previous_ : beforePrevious_;
    };
    const auto remember = [&](std::size_t end) noexcept {
        if (end >= 2) {
            beforePrevious_ = text[end - 2];
            previous_ = text[end - 1];
        } else if (end == 1) {
            beforePrevious_ = previous_;
            previous_ = text[0];
        }
    };
    std::size_t i = 0;
    while (i < n) {
        switch (state_) {
        case State::singleQuoted:
        case State::escapeQuoted: {
            i = findQuoteEnd(text, i, state_ == State::escapeQuoted);
            if (i >= n) {
                stringSpansLines_ = true;
                break;
            }
            // A backslash is found here only in escapeQuoted. In 'it''s' the quote at index 3 is
            // followed by another, so the scan goes on at 5 and the string closes at 6.
            if (text[i] == '\\' || (i + 1 < n && text[i + 1] == '\'')) {
                i += 2;  // an escaped byte or a doubled quote
                break;
            }
            enterCode('\'');
            // The verdict waits for the next nonblank code byte, which may come in a later call.
            if (stringSpansLines_) checkAfterString_ = true;
            stringSpansLines_ = false;
            ++i;
            break;
        }
        case State::doubleQuoted:
        case State::backquoted: {
            const char closing = state_ == State::doubleQuoted ? '"' : '`';
            // MySQL reads "…" as a string, with backslash escapes.
            const bool escapes = closing == '"' && dialect_ == Dialect::mysql;
            // A doubled closing quote needs no case of its own: the first closes the name and the
            // second reopens it at the next byte.
            const std::size_t close = escapes ? text.find_first_of("\\\"", i) : text.find(closing, i);
            if (escapes && close != std::string_view::npos && text[close] == '\\') {
                i = close + 2;
                break;
            }
            if (close == std::string_view::npos) {
                i = n;
                break;
            }
            enterCode(closing);
            i = close + 1;
            break;
        }
        case State::lineComment: {
            const std::size_t lf = text.find('\n', i);
            if (lf == std::string_view::npos) {
                i = n;
                break;
            }
            state_ = State::code;
            i = lf + 1;
            break;
        }
        case State::blockComment: {
            while (i < n) {
                const std::size_t star = text.find_first_of("*/", i);
                if (star == std::string_view::npos || star + 1 >= n) {
                    i = n;
                    break;
                }
                if (text[star] == '*' && text[star + 1] == '/') {
                    i = star + 2;
                    if (--commentDepth_ == 0) {
                        state_ = State::code;
                        break;
                    }
                } else if (text[star] == '/' && text[star + 1] == '*' && dialect_ == Dialect::postgres) {
                    ++commentDepth_;
                    i = star + 2;
                } else {
                    i = star + 1;
                }
            }
            break;
        }
        case State::dollarQuoted: {
            const std::size_t close = text.find(dollarTag_, i);
            if (close == std::string_view::npos) {
                i = n;
                break;
            }
            enterCode('$');
            i = close + dollarTag_.size();
            break;
        }
        case State::code: {
            const char c = text[i];
            if (isBlank(c)) {
                ++i;
                break;
            }
            if (checkAfterString_) {
                checkAfterString_ = false;
                if (!canFollowString(c)) strayAfterString_ = true;
            }
            // Tested before the switch, so a custom terminator made of bytes such as "//" or "$$"
            // wins over their usual meaning.
            if (c == terminator_[0] && text.substr(i, terminator_.size()) == terminator_) {
                const std::size_t end = i + terminator_.size();
                significant_ = false;
                depth_ = 0;
                lastSignificant_ = 0;
                remember(end);
                return end;
            }
            const char next = i + 1 < n ? text[i + 1] : '\n';
            switch (c) {
            case '\'': {
                const char before = byteBefore(i, 1);
                // The E counts only when it stands alone; after another identifier byte it is the
                // end of a longer word.
                const bool escapeString = (before == 'E' || before == 'e') && !isIdentifierByte(byteBefore(i, 2));
                state_ = (dialect_ == Dialect::mysql || escapeString) ? State::escapeQuoted : State::singleQuoted;
                stringSpansLines_ = false;
                break;
            }
            case '"': state_ = State::doubleQuoted; break;
            case '`': state_ = State::backquoted; break;
            case '(': ++depth_; break;
            case ')':
                // An unmatched ')' leaves the depth at 0 rather than making it negative.
                if (depth_ > 0) --depth_;
                break;
            case '-':
                // MySQL needs a blank or a control byte after "--".
                if (next == '-' && (dialect_ == Dialect::postgres || i + 2 >= n ||
                                    static_cast<unsigned char>(text[i + 2]) <= ' ')) {
                    state_ = State::lineComment;
                    i += 2;
                    continue;
                }
                break;
            case '#':
                if (dialect_ == Dialect::mysql) {
                    state_ = State::lineComment;
                    ++i;
                    continue;
                }
                break;
            case '/':
                if (next == '*') {
                    state_ = State::blockComment;
                    commentDepth_ = 1;
                    i += 2;
                    continue;
                }
                break;
            case '$':
                // After an identifier byte the '$' belongs to a name, as in a$b$c.
                if (dialect_ == Dialect::postgres && !isIdentifierByte(byteBefore(i, 1))) {
                    if (const std::size_t length = dollarTagLength(text, i); length > 0) {
                        dollarTag_.assign(text.substr(i, length));
                        state_ = State::dollarQuoted;
                        // The `continue` below bypasses the shared marking after the switch, so a
                        // dollar quote marks the statement as begun here. Comments bypass it
                        // without marking anything.
                        significant_ = true;
                        i += length;
                        continue;
                    }
                }
                break;
            default: break;
            }
            significant_ = true;
            lastSignificant_ = c;
            ++i;
            break;
        }
        }
    }
    remember(n);
    return std::string_view::npos;
}

}  // namespace veilbrook
