/*
 * Turns the text of a COPY statement into a verdict on whether data lines follow it and, where
 * they do, the table, columns and options needed to read them. A lexer cuts the bytes into tokens,
 * and a reader built for one call walks them in grammar order, filling a single statement as it
 * goes. Helpers that return a bool have already stored the verdict when they return false, so the
 * caller only hands the statement back. Options are merely collected while reading; defaults and
 * conflicts between them are settled at the end, because they may come in any order. The text is
 * read from its start on every call, so a caller holding an incomplete statement appends the next
 * line and asks again.
 */
#include "Engines/PostgresCopyHeader.h"

#include <cstddef>

#include "Engines/SQLTextScan.h"
#include "Platform/Unicode.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

using sqlscan::isIdentifierByte;
using sqlscan::toUpperAscii;

// One lexical unit of the statement. A default-constructed token is the end of the text, which is
// what the lexer returns once nothing but blanks and comments is left.
struct Token {
    enum class Kind { end, word, quotedName, string, symbol };
    Kind kind = Kind::end;
    // Byte offsets into the statement text, `end` exclusive. They take in the quotes of a quoted
    // name, so the reader can slice a name out just as it was written.
    std::size_t begin = 0;
    std::size_t end = 0;
    // A string's decoded contents, a word as written, a symbol's one byte.
    std::string text;
    // A string literal ran out before its closing quote.
    bool isOpen = false;

    // `upper` must already be in capitals, as only the token's side is folded. Quoted names and
    // strings never match, so a table called "from" is not taken for the keyword.
    bool isWord(std::string_view upper) const noexcept {
        if (kind != Kind::word || text.size() != upper.size()) return false;
        for (std::size_t i = 0; i < upper.size(); ++i) {
            if (toUpperAscii(text[i]) != upper[i]) return false;
        }
        return true;
    }
    bool isSymbol(char c) const noexcept { return kind == Kind::symbol && text.size() == 1 && text[0] == c; }
};

// Splits the statement into tokens, moving forward only. There is no way to step back: code that
// reads one token too many has to pass it on, which is why several reader methods leave a token
// for their caller.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token next() {
        skipBlanksAndComments();
        Token token;
        token.begin = pos_;
        if (pos_ >= text_.size()) {
            token.end = pos_;
            return token;
        }
        const char c = text_[pos_];
        // The E counts as a string prefix only when the quote follows at once; otherwise it starts
        // an ordinary word such as ESCAPE. This test has to come before the identifier branch,
        // which would take the E as a word of its own.
        const bool escapeString = (c == 'E' || c == 'e') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'';
        if (c == '\'' || escapeString) {
            readString(token, escapeString);
        } else if (c == '"') {
            // `text` stays empty for a quoted name; its users slice the source by offsets instead.
            token.kind = Token::Kind::quotedName;
            std::size_t i = pos_ + 1;
            while (i < text_.size()) {
                // A doubled quote is part of the name and is stepped over as a pair, so only a
                // lone quote ends it: "a""b" is one token.
                if (text_[i] == '"' && !(i + 1 < text_.size() && text_[i + 1] == '"')) break;
                i += text_[i] == '"' ? 2 : 1;
            }
            token.isOpen = i >= text_.size();
            pos_ = token.isOpen ? text_.size() : i + 1;
        } else if (isIdentifierByte(c)) {
            token.kind = Token::Kind::word;
            while (pos_ < text_.size() && isIdentifierByte(text_[pos_])) token.text.push_back(text_[pos_++]);
        } else {
            // Whatever starts no other token becomes a one-byte symbol, so the lexer always moves
            // on and the reader decides whether the byte fits.
            token.kind = Token::Kind::symbol;
            token.text.push_back(c);
            ++pos_;
        }
        token.end = pos_;
        return token;
    }

private:
    void skipBlanksAndComments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (text_.substr(pos_).starts_with("--")) {
                const std::size_t lineEnd = text_.find('\n', pos_);
                pos_ = lineEnd == std::string_view::npos ? text_.size() : lineEnd + 1;
            } else if (text_.substr(pos_).starts_with("/*")) {
                const std::size_t close = text_.find("*/", pos_ + 2);
                // An unclosed comment swallows the rest of the text, so the next token is the end,
                // just as if the text stopped where the comment began.
                pos_ = close == std::string_view::npos ? text_.size() : close + 2;
            } else {
                return;
            }
        }
    }

    void readString(Token& token, bool escapeString) {
        token.kind = Token::Kind::string;
        // Steps over the opening quote, and over the E before it if there is one.
        pos_ += escapeString ? 2 : 1;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // Two quotes in a row stand for one in the contents; a single one closes the string.
            // Four quotes in a row, as in QUOTE '''', therefore give a one-byte value.
            if (c == '\'') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                    token.text.push_back('\'');
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return;
            }
            // Only an E string decodes backslashes. E'\t' becomes one TAB byte and passes as a
            // delimiter, while the plain string '\N' keeps both its bytes. Taking the backslash
            // and the next byte together also keeps \' from closing the string.
            if (escapeString && c == '\\' && pos_ + 1 < text_.size()) {
                const char letter = text_[pos_ + 1];
                switch (letter) {
                case 't': token.text.push_back('\t'); break;
                case 'n': token.text.push_back('\n'); break;
                case 'r': token.text.push_back('\r'); break;
                case 'b': token.text.push_back('\b'); break;
                case 'f': token.text.push_back('\f'); break;
                default: token.text.push_back(letter); break;
                }
                pos_ += 2;
                continue;
            }
            token.text.push_back(c);
            ++pos_;
        }
        token.isOpen = true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Trims blanks and line breaks, then double quotes, from both ends.
std::string columnName(std::string_view piece) {
    std::string_view name = unicode::trimWhitespaceAndNewlines(piece);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    return std::string(name);
}

// The single-character options, in this order.
enum class Option { delimiter, quote, escape };
// Must stay in the order of Option, whose values index both this array and `given_`.
constexpr std::string_view optionNames[3] = {"DELIMITER", "QUOTE", "ESCAPE"};

// Walks the grammar of one statement and can be used for one read only, since the lexer's position
// and the collected options are not reset.
class StatementReader {
public:
    explicit StatementReader(std::string_view text) : text_(text), lexer_(text) {}

    CopyStatement read() {
        Token token = lexer_.next();
        // Text that does not begin with COPY is settled here, before any name is read.
        if (!token.isWord("COPY")) return result(CopyStatement::Kind::notCopyFromStdin);
        if (!readTableName(token)) return statement_;

        if (token.isSymbol('(')) {
            // The column list is optional. Without it the columns stay empty, and the token after
            // the table name is already the one to test for FROM.
            if (!readNameList(statement_.header.columns)) return statement_;
            token = lexer_.next();
        }
        // Running out of text is kept apart from finding a wrong word. "COPY t (a, b)" may go on
        // with FROM on the next line, whereas "COPY t TO" can no longer become a data block.
        if (token.kind == Token::Kind::end) return result(CopyStatement::Kind::incomplete);
        if (!token.isWord("FROM")) return result(CopyStatement::Kind::notCopyFromStdin);
        token = lexer_.next();
        if (token.kind == Token::Kind::end) return result(CopyStatement::Kind::incomplete);
        // FROM 'file' ends here too, because a string token never matches a keyword.
        if (!token.isWord("STDIN")) return result(CopyStatement::Kind::notCopyFromStdin);
        // From here on data lines follow the statement, whatever else it says.
        statement_.kind = CopyStatement::Kind::dataBlock;

        token = lexer_.next();
        if (token.isWord("WITH")) token = lexer_.next();
        if (token.isSymbol('(')) {
            if (!readOptionList()) return statement_;
            token = lexer_.next();
        } else if (!readLegacyOptions(token)) {
            return statement_;
        }
        // Replaces the data block verdict set above: until the semicolon has been seen, the next
        // line still belongs to the statement.
        if (token.kind == Token::Kind::end) return result(CopyStatement::Kind::incomplete);
        if (token.isWord("WHERE")) return unsupported("a WHERE clause");
        if (!token.isSymbol(';')) return unsupported("the text after FROM stdin");
        // Blanks and comments after the semicolon are skipped by the lexer, so only real text
        // counts as another statement.
        if (lexer_.next().kind != Token::Kind::end) return unsupported("a statement after the COPY on the same line");
        return finish();
    }

private:
    CopyStatement result(CopyStatement::Kind kind) {
        statement_.kind = kind;
        return statement_;
    }

    // Whatever was read before the problem stays in the header, so a caller can still name the
    // table in its message.
    CopyStatement unsupported(std::string problem) {
        statement_.kind = CopyStatement::Kind::unsupported;
        statement_.problem = std::move(problem);
        return statement_;
    }

    // On false `statement_` is the answer.
    bool fail(CopyStatement::Kind kind) {
        statement_.kind = kind;
        return false;
    }
    bool failUnsupported(std::string problem) {
        unsupported(std::move(problem));
        return false;
    }
    // The text ran out: the statement goes on, unless data lines already follow it.
    bool failAtEnd() {
        return statement_.kind == CopyStatement::Kind::dataBlock ? failUnsupported("an unfinished option list")
                                                                 : fail(CopyStatement::Kind::incomplete);
    }

    // Leaves the token after the name in `token`.
    bool readTableName(Token& token) {
        // The token after COPY must be a name. In "COPY (SELECT ...) TO" it is a parenthesis,
        // which rules out a data block.
        token = lexer_.next();
        if (token.kind != Token::Kind::word && token.kind != Token::Kind::quotedName) {
            return fail(token.kind == Token::Kind::end ? CopyStatement::Kind::incomplete
                                                       : CopyStatement::Kind::notCopyFromStdin);
        }
        const std::size_t begin = token.begin;
        std::size_t end = token.end;
        token = lexer_.next();
        // Each further dotted part moves `end` forward. The loop has to read one token past the
        // name to learn that no dot follows, and that token is handed back through the parameter.
        while (token.isSymbol('.')) {
            token = lexer_.next();
            if (token.kind != Token::Kind::word && token.kind != Token::Kind::quotedName) {
                return fail(token.kind == Token::Kind::end ? CopyStatement::Kind::incomplete
                                                           : CopyStatement::Kind::notCopyFromStdin);
            }
            end = token.end;
            token = lexer_.next();
        }
        for (const char c : unicode::trimWhitespaceAndNewlines(text_.substr(begin, end - begin))) {
            if (c != '"') statement_.header.table.push_back(c);
        }
        return true;
    }

    // After "(": names separated by commas up to ")". Empty pieces are dropped; a comma or
    // parenthesis inside a quoted name is part of the name.
    bool readNameList(std::vector<std::string>& names) {
        std::size_t pieceBegin = 0;
        bool first = true;
        while (true) {
            const Token token = lexer_.next();
            if (first) {
                // A piece starts at its first token, so blanks and comments after the parenthesis
                // or comma are left out of the slice.
                pieceBegin = token.begin;
                first = false;
            }
            // The outcome depends on where the list stands: in the column list, before FROM stdin,
            // the statement is incomplete; in an option's list, after it, the statement is
            // unsupported.
            if (token.kind == Token::Kind::end) return failAtEnd();
            if (token.isSymbol(',') || token.isSymbol(')')) {
                // For ( id , "b" ) the slices still hold the blank before each separator, and
                // columnName reduces them to id and b. In (a,,b) the second comma is itself the
                // first token of its piece, so the slice has no length and is dropped.
                std::string name = columnName(text_.substr(pieceBegin, token.begin - pieceBegin));
                if (!name.empty()) names.push_back(std::move(name));
                if (token.isSymbol(')')) return true;
                first = true;
            }
        }
    }

    // A single-byte option value.
    bool readCharacter(const Token& value, Option option, char& into) {
        // The size is that of the decoded text in bytes: E'\t' passes with one byte, while a
        // character that takes two bytes in UTF-8 is refused.
        if (value.kind != Token::Kind::string || value.text.size() != 1) {
            return failUnsupported(std::string(optionNames[static_cast<int>(option)]) +
                                   " other than one single-byte character");
        }
        into = value.text[0];
        // Recorded so that finish() can tell a character the statement gave from the default, even
        // when both are the same byte.
        given_[static_cast<int>(option)] = true;
        return true;
    }

    // The character option a word names, or absent.
    static std::optional<Option> characterOption(const Token& word) {
        for (int i = 0; i < 3; ++i) {
            if (word.isWord(optionNames[i])) return static_cast<Option>(i);
        }
        return std::nullopt;
    }

    // Returns a reference into the statement's own options, so that readCharacter stores the value
    // straight into the header.
    char& characterTarget(Option option) {
        CopyOptions& options = statement_.header.options;
        switch (option) {
        case Option::delimiter: return options.delimiter;
        case Option::quote: return options.quote;
        case Option::escape: break;
        }
        return options.escape;
    }

    bool readNullString(const Token& value) {
        if (value.kind != Token::Kind::string) return failUnsupported("a NULL option without a string");
        statement_.header.options.nullString = value.text;
        hasNullString_ = true;
        return true;
    }

    static bool isFalse(const Token& value) {
        return value.isWord("FALSE") || value.isWord("OFF") || value.isWord("0");
    }

    // ( name [value] [, ...] ) after "(".
    bool readOptionList() {
        CopyOptions& options = statement_.header.options;
        while (true) {
            Token name = lexer_.next();
            if (name.kind == Token::Kind::end) return failAtEnd();
            if (name.kind != Token::Kind::word) return failUnsupported("the option list");
            // Read before it is known whether the option has a value. For (HEADER, DELIMITER ';')
            // this is already the comma after HEADER, which then serves as the separator below.
            Token value = lexer_.next();
            if (value.kind == Token::Kind::end) return failAtEnd();
            const bool hasValue = !value.isSymbol(',') && !value.isSymbol(')');
            if (name.isWord("FORMAT")) {
                if (value.isWord("CSV")) {
                    options.format = CopyOptions::Format::csv;
                } else if (!value.isWord("TEXT")) {
                    return failUnsupported("FORMAT " + value.text);
                }
            } else if (const std::optional<Option> option = characterOption(name)) {
                if (!readCharacter(value, *option, characterTarget(*option))) return false;
            } else if (name.isWord("NULL")) {
                if (!readNullString(value)) return false;
            } else if (name.isWord("HEADER")) {
                // true, on, 1 or MATCH: the first line is a header either way.
                options.header = !hasValue || !isFalse(value);
            } else if (name.isWord("FORCE_NOT_NULL") || name.isWord("FORCE_NULL")) {
                std::vector<std::string>& columns =
                    name.isWord("FORCE_NULL") ? options.forceNull : options.forceNotNull;
                // The star is stored as a name of its own and stands for all columns.
                if (value.isSymbol('*')) {
                    columns.push_back("*");
                } else if (!value.isSymbol('(')) {
                    return failUnsupported("a " + name.text + " option without a column list");
                } else if (!readNameList(columns)) {
                    return false;
                }
            } else if (name.isWord("OIDS") || name.isWord("ON_ERROR")) {
                // Only the settings that leave the data lines as they are get through: OIDS
                // switched off and ON_ERROR set to stop. Either name without a value is refused as
                // well.
                if (!hasValue || !(isFalse(value) || value.isWord("STOP"))) {
                    return failUnsupported("the " + name.text + " option");
                }
            } else if (name.isWord("FORCE_QUOTE") || name.isWord("FREEZE") || name.isWord("ENCODING") ||
                       name.isWord("LOG_VERBOSITY")) {
                // They change nothing in how the data lines read. A FORCE_QUOTE list is skipped.
                if (value.isSymbol('(')) {
                    // The names are thrown away, but they have to be read up to the closing
                    // parenthesis, or the check for a separator below would meet the first of
                    // them.
                    std::vector<std::string> ignored;
                    if (!readNameList(ignored)) return false;
                }
            } else {
                return failUnsupported("the " + name.text + " option");
            }
            // An option without a value has already used up its separator, so reading another
            // token here would skip the next option's name.
            Token after = hasValue ? lexer_.next() : value;
            if (after.kind == Token::Kind::end) return failAtEnd();
            if (after.isSymbol(')')) return true;
            if (!after.isSymbol(',')) return failUnsupported("the option list");
        }
    }

    // The options written without parentheses; leaves the first token after them in `token`.
    bool readLegacyOptions(Token& token) {
        CopyOptions& options = statement_.header.options;
        // Ends at the first token that is no word, normally the semicolon, which read() then
        // checks.
        while (token.kind == Token::Kind::word) {
            // Left in `token` for read(), which refuses it by name.
            if (token.isWord("WHERE")) return true;
            if (token.isWord("CSV")) {
                options.format = CopyOptions::Format::csv;
            } else if (token.isWord("HEADER")) {
                options.header = true;
            } else if (token.isWord("FREEZE")) {
            } else if (token.isWord("BINARY") || token.isWord("OIDS")) {
                return failUnsupported("the " + token.text + " option");
            } else if (characterOption(token) || token.isWord("NULL") || token.isWord("ENCODING")) {
                // Kept because `value` moves the lexer on, while the choice of target below still
                // depends on the option's name.
                const Token name = token;
                Token value = lexer_.next();
                // AS is optional: DELIMITER ',' and DELIMITER AS ',' read the same.
                if (value.isWord("AS")) value = lexer_.next();
                if (value.kind == Token::Kind::end) return failAtEnd();
                if (const std::optional<Option> option = characterOption(name)) {
                    if (!readCharacter(value, *option, characterTarget(*option))) return false;
                } else if (name.isWord("NULL")) {
                    if (!readNullString(value)) return false;
                }
            } else if (token.isWord("FORCE")) {
                if (!readLegacyForce()) return false;
                // The list could only end by reading one token beyond it. Taking that token over
                // and skipping the usual advance at the foot of the loop keeps it from being lost.
                token = pending_;
                continue;
            } else {
                return failUnsupported("the " + token.text + " option");
            }
            token = lexer_.next();
        }
        return true;
    }

    // FORCE NOT NULL a, b | FORCE NULL a, b | FORCE QUOTE a, b | FORCE QUOTE *; leaves the token
    // after the list in `pending_`.
    bool readLegacyForce() {
        Token word = lexer_.next();
        std::vector<std::string> ignored;
        // FORCE QUOTE keeps this target, so its columns are read past and dropped. The other two
        // forms point it at the header's lists.
        std::vector<std::string>* columns = &ignored;
        if (word.isWord("NOT")) {
            if (!lexer_.next().isWord("NULL")) return failUnsupported("the FORCE option");
            columns = &statement_.header.options.forceNotNull;
        } else if (word.isWord("NULL")) {
            columns = &statement_.header.options.forceNull;
        } else if (!word.isWord("QUOTE")) {
            return failUnsupported("the FORCE option");
        }
        Token name = lexer_.next();
        if (name.isSymbol('*')) {
            columns->push_back("*");
            pending_ = lexer_.next();
            return true;
        }
        while (name.kind == Token::Kind::word || name.kind == Token::Kind::quotedName) {
            // For "FORCE NOT NULL a, b;" the comma after a leads to another round, and the
            // semicolon after b ends the list and stays in `pending_`.
            columns->push_back(columnName(text_.substr(name.begin, name.end - name.begin)));
            pending_ = lexer_.next();
            if (!pending_.isSymbol(',')) return true;
            name = lexer_.next();
        }
        // Reached when no name stands where one must, either at the start of the list or after a
        // comma.
        return name.kind == Token::Kind::end ? failAtEnd() : failUnsupported("the FORCE option");
    }

    // Fills in the defaults that depend on the format and rejects combinations under which the
    // data lines could not be read unambiguously. It runs last because DELIMITER may be written
    // before FORMAT csv.
    CopyStatement finish() {
        CopyOptions& options = statement_.header.options;
        const bool csv = options.format == CopyOptions::Format::csv;
        // HEADER is not among the options refused here, since a text block may have a header line
        // too.
        if (!csv && (given_[1] || given_[2] || !options.forceNotNull.empty() || !options.forceNull.empty())) {
            return unsupported("CSV options in a text-format COPY");
        }
        if (csv) {
            // CopyOptions starts out with the text-format defaults, so a CSV block has to replace
            // each one the statement did not set. The escape character follows the quote
            // character, hence QUOTE '''' alone makes both a single quote.
            if (!given_[0]) options.delimiter = ',';
            if (!hasNullString_) options.nullString.clear();
            if (!given_[2]) options.escape = options.quote;
        }
        const char d = options.delimiter;
        // In text format these bytes have a meaning after a backslash. With n as the delimiter, \n
        // could be a line feed or an escaped delimiter, and a full stop would clash with the end
        // marker.
        const bool reservedInText = std::string_view("\\.abcdefghijklmnopqrstuvwxyz0123456789").find(d) !=
                                    std::string_view::npos;
        if (d == '\n' || d == '\r' || (!csv && reservedInText) || (csv && d == options.quote)) {
            return unsupported("the delimiter");
        }
        // A NULL string holding the delimiter or a line break could never stand as one field. This
        // also catches a text block with DELIMITER 'N' and no NULL option: the letter passes the
        // check above, but the default \N contains it.
        if (options.nullString.find_first_of("\r\n") != std::string::npos ||
            options.nullString.find(d) != std::string::npos ||
            (csv && options.nullString.find(options.quote) != std::string::npos)) {
            return unsupported("the NULL string");
        }
        if (statement_.header.table.empty()) return result(CopyStatement::Kind::notCopyFromStdin);
        // The verdict is still the data block set in read() once FROM stdin had been seen.
        return statement_;
    }

    // The same text the lexer runs over, which is what makes token offsets valid here. It is a
    // view, so the caller's bytes must outlive the reader.
    std::string_view text_;
    Lexer lexer_;
    CopyStatement statement_;
    Token pending_;
    // Indexed by Option: the character was given.
    bool given_[3] = {false, false, false};
    // Lets finish() tell a CSV block that spells out NULL '\N' from one that says nothing and
    // merely still holds that text-format default.
    bool hasNullString_ = false;
};

}  // namespace

CopyStatement readCopyStatement(std::string_view text) { return StatementReader(text).read(); }

// Stricter than readCopyStatement: an incomplete or unsupported statement gives no header, and
// neither does a valid one without a column list. Callers that must tell these cases apart need
// the full statement.
std::optional<CopyHeader> parseCopyHeader(std::string_view line) {
    CopyStatement statement = readCopyStatement(line);
    if (statement.kind != CopyStatement::Kind::dataBlock || statement.header.columns.empty()) return std::nullopt;
    return std::move(statement.header);
}

}  // namespace veilbrook::PostgresStreamEngine
