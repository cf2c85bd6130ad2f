/*
 * Parses CREATE TABLE text in two steps: tokenize() cuts it into words, quoted names, strings and
 * punctuation, and helpers working on the token list then pick out names, types and constraints.
 * Commas, brackets and keywords inside strings or comments are dealt with in the first step and
 * cannot mislead the second. read() splits the body at its outermost commas and tries each piece
 * as a column, then as a table-level primary key. Tokens are views, so the text must outlive them,
 * while results are copied into strings. CreateTableCollector gathers a statement through start(),
 * append() and finish(), which hands the text to read().
 */
#include "Engines/CreateTableReader.h"

#include <array>
#include <cstddef>

#include "Engines/SQLTextScan.h"
#include "Platform/Unicode.h"

namespace veilbrook::CreateTableReader {

namespace {

using sqlscan::isIdentifierByte;
using sqlscan::startsWithNoCase;
using sqlscan::toUpperAscii;

constexpr bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// A view into the text given to tokenize(), not a copy: nameFromTokens() relies on tokens of one
// list lying in the same buffer.
struct Token {
    enum class Kind { word, quotedName, string, punctuation };
    Kind kind = Kind::punctuation;
    std::string_view text;  // as written, quotes included
    bool spaceBefore = false;

    // The size check makes this a whole-word match, so TEMP does not match TEMPORARY. A quoted
    // name never matches, which lets a column be called "primary".
    bool isWord(std::string_view upper) const noexcept {
        return kind == Kind::word && text.size() == upper.size() && startsWithNoCase(text, upper);
    }
    bool is(char c) const noexcept { return kind == Kind::punctuation && text.size() == 1 && text[0] == c; }
    // A name's text: a quoted name without its quotes.
    std::string_view nameText() const noexcept {
        return kind == Kind::quotedName ? text.substr(1, text.size() - 2) : text;
    }
};

// Index just past a `$tag$…$tag$` stretch that starts at `i`, or absent when `i` opens none.
std::optional<std::size_t> skipDollarQuoted(std::string_view text, std::size_t i) {
    // The '$' test ends the tag whatever isIdentifierByte() accepts. In $1 no second '$' follows,
    // so nothing is opened.
    std::size_t tagEnd = i + 1;
    while (tagEnd < text.size() && text[tagEnd] != '$' && isIdentifierByte(text[tagEnd])) ++tagEnd;
    if (tagEnd >= text.size() || text[tagEnd] != '$') return std::nullopt;
    // The tag keeps both of its dollar signs ("$$" when it is empty), so a $$ inside $a$ … $a$
    // does not close the stretch. Without a closing tag the stretch runs to the end of the text.
    const std::string_view tag = text.substr(i, tagEnd - i + 1);
    const std::size_t close = text.find(tag, tagEnd + 1);
    return close == std::string_view::npos ? text.size() : close + tag.size();
}

// Words, quoted names, strings and single punctuation bytes; comments and blanks dropped.
// Definitions are small and rare, so a token list is cheap here.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    const std::size_t n = text.size();
    std::size_t i = 0;
    bool space = false;
    const auto push = [&](Token::Kind kind, std::size_t begin, std::size_t end) {
        tokens.push_back({kind, text.substr(begin, end - begin), space});
        space = false;
    };
    // Each branch moves i forward, and an unclosed comment, name or string takes the rest of the
    // text, so the loop ends on input that was cut short.
    while (i < n) {
        const char c = text[i];
        if (isSpace(c)) {
            space = true;
            ++i;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            const std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? n : end + 1;
            space = true;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
            space = true;
        } else if (c == '"' || c == '`') {
            const std::size_t close = text.find(c, i + 1);
            const std::size_t end = close == std::string_view::npos ? n : close + 1;
            push(Token::Kind::quotedName, i, end);
            i = end;
        } else if (c == '\'') {
            // E'…' strings take backslash escapes; elsewhere a backslash is an ordinary byte.
            const bool escapes = !tokens.empty() && !space && tokens.back().isWord("E");
            std::size_t j = i + 1;
            while (j < n) {
                // The escaped byte is skipped together with its backslash, so E'it\'s' does not
                // end at the inner quote.
                if (escapes && text[j] == '\\') {
                    j += 2;
                } else if (text[j] == '\'') {
                    // A doubled quote stands for one quote inside the string and does not close
                    // it.
                    if (j + 1 < n && text[j + 1] == '\'') {
                        j += 2;
                    } else {
                        break;
                    }
                } else {
                    ++j;
                }
            }
            // An escape at the very end can carry j to n + 1, so an unclosed string is cut at n.
            const std::size_t end = j < n ? j + 1 : n;
            push(Token::Kind::string, i, end);
            i = end;
        } else if (c == '$' && (tokens.empty() || space || tokens.back().kind != Token::Kind::word)) {
            // A '$' that opens no quoted stretch must still become a token, or i would not move
            // on.
            if (const auto end = skipDollarQuoted(text, i)) {
                push(Token::Kind::string, i, *end);
                i = *end;
            } else {
                push(Token::Kind::punctuation, i, i + 1);
                ++i;
            }
        } else if (isIdentifierByte(c)) {
            std::size_t end = i + 1;
            while (end < n && isIdentifierByte(text[end])) ++end;
            push(Token::Kind::word, i, end);
            i = end;
        } else {
            push(Token::Kind::punctuation, i, i + 1);
            ++i;
        }
    }
    return tokens;
}

// Whitespace trimmed, every backquote and double quote deleted: the INSERT parser's form.
std::string normalizedName(std::string_view text) {
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(text);
    std::string name;
    name.reserve(trimmed.size());
    for (const char c : trimmed) {
        if (c != '`' && c != '"') name.push_back(c);
    }
    return name;
}

// First words of a body element that defines no column, reserved in both dialects.
constexpr std::array<std::string_view, 6> constraintWords = {"PRIMARY", "UNIQUE", "CONSTRAINT", "FOREIGN", "CHECK", "LIKE"};

// MySQL's index elements start with words PostgreSQL lets a column be named unquoted (key,
// index): an index is the word, maybe a name and USING method, then "(" and a column name;
// "key varchar(10)" has a number there and is a column.
bool isIndexElement(const std::vector<Token>& tokens) noexcept {
    // tokens[0] is read unchecked, as columnFromTokens() has already turned away an empty list.
    // For KEY idx USING BTREE (a), index goes from 1 to 2 past the name and to 4 past USING BTREE,
    // where the "(" stands.
    std::size_t index = 0;
    if (tokens[0].isWord("FULLTEXT") || tokens[0].isWord("SPATIAL")) {
        index = 1;
        if (index < tokens.size() && (tokens[index].isWord("KEY") || tokens[index].isWord("INDEX"))) ++index;
    } else if (tokens[0].isWord("KEY") || tokens[0].isWord("INDEX")) {
        index = 1;
    } else {
        return false;
    }
    // The index name is optional: in KEY (a) the bracket comes at once and nothing is skipped.
    if (index < tokens.size() && !tokens[index].is('(') && !tokens[index].isWord("USING")) ++index;
    if (index + 1 < tokens.size() && tokens[index].isWord("USING")) index += 2;
    if (index + 1 >= tokens.size() || !tokens[index].is('(')) return false;
    const Token& first = tokens[index + 1];
    return first.kind == Token::Kind::quotedName ||
           (first.kind == Token::Kind::word && !(first.text[0] >= '0' && first.text[0] <= '9'));
}

// PostgreSQL's EXCLUDE [USING method] (…) and MariaDB's PERIOD FOR p (start, end); either word
// alone may name a column.
bool isExcludeOrPeriod(const std::vector<Token>& tokens) noexcept {
    if (tokens.size() < 2) return false;
    if (tokens[0].isWord("EXCLUDE")) return tokens[1].isWord("USING") || tokens[1].is('(');
    return tokens[0].isWord("PERIOD") && tokens[1].isWord("FOR");
}

// Words that end a column's type and start its constraints and options.
constexpr std::array<std::string_view, 22> typeEndWords = {
    "NOT",     "NULL",      "DEFAULT",  "PRIMARY",   "UNIQUE",    "REFERENCES", "CHECK",     "CONSTRAINT",
    "COLLATE", "GENERATED", "AUTO_INCREMENT", "COMMENT", "ON",    "AS",         "INVISIBLE", "VISIBLE",
    "STORAGE", "COMPRESSION", "CHARSET", "SRID",     "IDENTITY",  "KEY",
};

// Decides where a column's type stops. In "varchar(10) CHARACTER SET utf8" the type ends before
// CHARACTER, whereas "character varying(20)" goes on. Quoted names and strings never end a type.
bool isTypeEnd(const std::vector<Token>& tokens, std::size_t index) noexcept {
    const Token& token = tokens[index];
    if (token.kind != Token::Kind::word) return false;
    for (const std::string_view word : typeEndWords) {
        if (token.isWord(word)) return true;
    }
    // MySQL's CHARACTER SET, not PostgreSQL's character varying.
    return token.isWord("CHARACTER") && index + 1 < tokens.size() && tokens[index + 1].isWord("SET");
}

// The keyword checks apply to an unquoted first word only, so `key` in backquotes defines a column
// whatever follows it. When this returns absent, read() tries the element as a primary key.
std::optional<CreateTableColumn> columnFromTokens(const std::vector<Token>& tokens) {
    if (tokens.empty()) return std::nullopt;
    const Token& first = tokens.front();
    if (first.kind == Token::Kind::word) {
        for (const std::string_view word : constraintWords) {
            if (first.isWord(word)) return std::nullopt;
        }
        if (isIndexElement(tokens) || isExcludeOrPeriod(tokens)) return std::nullopt;
    } else if (first.kind != Token::Kind::quotedName) {
        return std::nullopt;
    }
    CreateTableColumn column;
    column.name = std::string(first.nameText());
    if (first.kind == Token::Kind::word && column.name.empty()) return std::nullopt;

    std::size_t index = 1;
    std::size_t depth = 0;
    // End words count only outside brackets. Blanks come back as one each and just where the
    // source had some: "character  varying(20)[]" gives "character varying(20)[]", and the blank
    // before the type's first token is dropped.
    for (; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        if (depth == 0 && isTypeEnd(tokens, index)) break;
        if (token.is('(')) ++depth;
        if (token.is(')') && depth > 0) --depth;
        if (!column.declaredType.empty() && token.spaceBefore) column.declaredType.push_back(' ');
        column.declaredType += token.text;
    }
    depth = 0;
    // Starts on the word that ended the type, since that may be the NOT or PRIMARY looked for.
    // Pairs inside brackets are passed over: CHECK (a IS NOT NULL) does not make the column NOT
    // NULL.
    for (; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        if (token.is('(')) ++depth;
        if (token.is(')') && depth > 0) --depth;
        if (depth != 0 || index + 1 >= tokens.size()) continue;
        const Token& next = tokens[index + 1];
        if ((token.isWord("NOT") && next.isWord("NULL")) || (token.isWord("PRIMARY") && next.isWord("KEY"))) {
            column.isNotNull = true;
        }
    }
    return column;
}

// The names listed in a table-level PRIMARY KEY (…) element, empty for any other element.
std::vector<std::string> primaryKeyColumns(const std::vector<Token>& tokens) {
    std::size_t index = 0;
    // Steps over the word and the constraint's name, as in CONSTRAINT pk PRIMARY KEY (id).
    if (!tokens.empty() && tokens[0].isWord("CONSTRAINT")) index = 2;
    if (index + 2 >= tokens.size() || !tokens[index].isWord("PRIMARY") || !tokens[index + 1].isWord("KEY")) return {};
    index += 2;
    while (index < tokens.size() && !tokens[index].is('(')) ++index;
    std::vector<std::string> names;
    // The first ++index steps past the "(". If none was found, index is already at the end and the
    // list stays empty.
    for (++index; index < tokens.size() && !tokens[index].is(')'); ++index) {
        const Token& token = tokens[index];
        if (token.kind == Token::Kind::word || token.kind == Token::Kind::quotedName) {
            // With `name`(20) the skip below stops on the ")" of the length and the loop's ++index
            // then passes it, so it is not taken for the end of the key list.
            names.emplace_back(token.nameText());
            // A key prefix length, as in `name`(20), belongs to the name before it.
            if (index + 1 < tokens.size() && tokens[index + 1].is('(')) {
                while (index < tokens.size() && !tokens[index].is(')')) ++index;
            }
        }
    }
    return names;
}

// Skips the words before the table name; the index of the name's first token, or absent when
// the tokens start no CREATE TABLE.
std::optional<std::size_t> skipCreateTableWords(const std::vector<Token>& tokens) {
    std::size_t index = 0;
    // Moves on only when the word matches, so optional words can be tried in turn and a failed try
    // costs nothing.
    const auto word = [&](std::string_view upper) {
        if (index < tokens.size() && tokens[index].isWord(upper)) {
            ++index;
            return true;
        }
        return false;
    };
    if (!word("CREATE")) return std::nullopt;
    if (word("OR") && !word("REPLACE")) return std::nullopt;
    if (!word("GLOBAL")) word("LOCAL");
    if (!word("TEMPORARY") && !word("TEMP")) word("UNLOGGED");
    if (!word("TABLE")) return std::nullopt;
    const std::size_t beforeIf = index;
    // A partial match has already moved index, so it is put back; a table that is itself named if
    // is then still read as the name.
    if (!(word("IF") && word("NOT") && word("EXISTS"))) index = beforeIf;
    return index;
}

// The end (exclusive) of the qualified name starting at token `index`: names joined by dots.
std::size_t qualifiedNameEnd(const std::vector<Token>& tokens, std::size_t index) {
    while (index < tokens.size()) {
        const Token& token = tokens[index];
        if (token.kind != Token::Kind::word && token.kind != Token::Kind::quotedName) break;
        ++index;
        // A dot counts only when another token follows it. For public.users split into three
        // tokens, index goes from the first name over the dot to the second and ends just past it.
        if (index + 1 < tokens.size() && tokens[index].is('.')) {
            ++index;
            continue;
        }
        break;
    }
    return index;
}

std::optional<std::string> nameFromTokens(const std::vector<Token>& tokens, std::size_t begin, std::size_t end) {
    if (begin >= end) return std::nullopt;
    // Takes the source text from the first token's start to the last one's end, dots included, and
    // lets normalizedName() delete the quotes: "public"."users" becomes public.users.
    const char* const first = tokens[begin].text.data();
    const std::string_view last = tokens[end - 1].text;
    std::string name = normalizedName(std::string_view(first, static_cast<std::size_t>(last.data() + last.size() - first)));
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

// A cheap test that builds no token list. TABLE must stand on the same line as CREATE; any word
// before it that is not a listed modifier, such as INDEX, gives false.
bool isCreateTableStart(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (!startsWithNoCase(text.substr(i), "CREATE") || i + 6 >= text.size() || !isSpace(text[i + 6])) return false;
    // The words up to TABLE are few and short: look at the first line's words only.
    std::size_t lineEnd = text.find('\n', i);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    // The length cannot wrap below zero: CREATE holds no line break, so lineEnd is at least i + 6.
    std::string_view rest = text.substr(i + 6, lineEnd - i - 6);
    for (int word = 0; word < 4; ++word) {
        std::size_t start = 0;
        while (start < rest.size() && isSpace(rest[start])) ++start;
        rest.remove_prefix(start);
        std::size_t end = 0;
        while (end < rest.size() && isIdentifierByte(rest[end])) ++end;
        // The length is compared as well, so TABLESPACE is not taken for TABLE.
        if (end == 5 && startsWithNoCase(rest, "TABLE")) return true;
        const std::string_view current = rest.substr(0, end);
        bool modifier = false;
        for (const std::string_view allowed : {"OR", "REPLACE", "GLOBAL", "LOCAL", "TEMPORARY", "TEMP", "UNLOGGED"}) {
            if (current.size() == allowed.size() && startsWithNoCase(current, allowed)) modifier = true;
        }
        if (!modifier) return false;
        rest.remove_prefix(end);
    }
    return false;
}

std::optional<std::string> readTableName(std::string_view text) {
    // The line-based callers hand over "CREATE TABLE name (" with nothing else.
    const std::vector<Token> tokens = tokenize(text);
    const auto begin = skipCreateTableWords(tokens);
    if (!begin) return std::nullopt;
    return nameFromTokens(tokens, *begin, qualifiedNameEnd(tokens, *begin));
}

std::optional<CreateTableColumn> readColumnElement(std::string_view element) {
    std::vector<Token> tokens = tokenize(element);
    // Only one bracket and one comma are removed, and as tokens, so those inside a type or a
    // string stay.
    if (!tokens.empty() && tokens.front().is('(')) tokens.erase(tokens.begin());
    if (!tokens.empty() && tokens.back().is(',')) tokens.pop_back();
    return columnFromTokens(tokens);
}

std::optional<CreateTableDefinition> read(std::string_view statement) {
    const std::vector<Token> tokens = tokenize(statement);
    const auto nameBegin = skipCreateTableWords(tokens);
    if (!nameBegin) return std::nullopt;
    const std::size_t nameEnd = qualifiedNameEnd(tokens, *nameBegin);
    auto name = nameFromTokens(tokens, *nameBegin, nameEnd);
    if (!name) return std::nullopt;

    CreateTableDefinition definition;
    definition.table = std::move(*name);
    // No bracket after the name means no column list, as in CREATE TABLE a LIKE b; the name alone
    // is still returned.
    if (nameEnd >= tokens.size() || !tokens[nameEnd].is('(')) return definition;

    // Applied only after the whole body is read, because a PRIMARY KEY element may stand before or
    // after the columns it names.
    std::vector<std::string> keyColumns;
    std::vector<Token> element;
    std::size_t depth = 0;
    for (std::size_t index = nameEnd + 1; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        // Depth counts brackets inside the body. In (id int, n numeric(10,2), PRIMARY KEY (id))
        // the comma in 10,2 is at depth 1 and splits nothing, and only the last ")" meets depth 0.
        // Without that ")" the element being gathered is dropped.
        const bool closesBody = token.is(')') && depth == 0;
        if ((token.is(',') && depth == 0) || closesBody) {
            if (auto column = columnFromTokens(element)) {
                definition.columns.push_back(std::move(*column));
            } else {
                for (std::string& key : primaryKeyColumns(element)) keyColumns.push_back(std::move(key));
            }
            element.clear();
            if (closesBody) break;
            continue;
        }
        if (token.is('(')) ++depth;
        // Cannot go below zero: a ")" at depth 0 has already left the loop.
        if (token.is(')')) --depth;
        element.push_back(token);
    }
    for (CreateTableColumn& column : definition.columns) {
        for (const std::string& key : keyColumns) {
            if (column.name == key) column.isNotNull = true;
        }
    }
    return definition;
}

}  // namespace veilbrook::CreateTableReader

namespace veilbrook {

namespace {
// In bytes: a statement of exactly 1,048,576 is kept, one byte more lets it go.
constexpr std::size_t collectedCreateTableLimit = 1 << 20;
}  // namespace

void CreateTableCollector::start() {
    text_.clear();
    collecting_ = true;
}

// The size is checked after the piece is added, so the text may pass the limit by one piece for a
// moment. Once let go, later pieces are ignored until the next start().
void CreateTableCollector::append(std::string_view piece) {
    if (!collecting_) return;
    text_.append(piece);
    if (text_.size() > collectedCreateTableLimit) {
        collecting_ = false;
        text_.clear();
    }
}

// Absent too when the statement grew too long. The text is cleared only after read() returns,
// since its tokens point into it; the definition holds its own strings.
std::optional<CreateTableDefinition> CreateTableCollector::finish() {
    if (!collecting_) return std::nullopt;
    collecting_ = false;
    std::optional<CreateTableDefinition> definition = CreateTableReader::read(text_);
    text_.clear();
    return definition;
}

}  // namespace veilbrook
