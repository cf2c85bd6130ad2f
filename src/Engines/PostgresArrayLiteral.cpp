/*
 * Rewrites one array literal in a single left-to-right pass by recursive descent. The methods
 * share a read cursor and an output string: structure and white space are copied as they are
 * passed, and decoded elements go through the callback before being written again. Each method
 * leaves the cursor just after what it consumed. A false result from any level travels up to
 * `run`, which then returns nullopt, so a half-written output never reaches the caller.
 */
#include "Engines/PostgresArrayLiteral.h"

namespace veilbrook::PostgresArrayLiteral {

namespace {

bool isArraySpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Setting bit 0x20 folds ASCII upper case to lower, so `NULL`, `Null` and `null` all match; no
// byte other than the two cases of each letter gives these four results.
bool equalsNullWord(std::string_view text) noexcept {
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((text[i] | 0x20) != "null"[i]) return false;
    }
    return true;
}

// What array_out quotes: the empty text, the word NULL, and any text holding braces, the
// delimiter, quotes, backslashes or white space.
bool needsQuotes(std::string_view element) noexcept {
    if (element.empty() || equalsNullWord(element)) return true;
    for (const char c : element) {
        if (c == '{' || c == '}' || c == ',' || c == '"' || c == '\\' || isArraySpace(c)) return true;
    }
    return false;
}

void appendQuoted(std::string_view element, std::string& out) {
    out += '"';
    for (const char c : element) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

class Rewriter {
public:
    Rewriter(std::string_view text, const std::function<std::string(std::string_view)>& fake)
        : text_(text), fake_(fake) {}

    std::optional<std::string> run() {
        copySpaces();
        // `peek` yields a zero byte at the end of the text, which matches no structural character,
        // so tests like this one need no separate bounds check.
        if (peek() == '[' && !copyDimensions()) return std::nullopt;
        if (!rewriteLevel()) return std::nullopt;
        copySpaces();
        // Text left over after the outermost closing brace, as in `{a}b`, makes the whole literal
        // invalid.
        if (pos_ != text_.size()) return std::nullopt;
        // The output is moved out, so a `Rewriter` serves for one run.
        return std::move(out_);
    }

private:
    char peek() const noexcept { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool atEnd() const noexcept { return pos_ >= text_.size(); }

    void copySpaces() {
        while (!atEnd() && isArraySpace(text_[pos_])) out_ += text_[pos_++];
    }

    // `[1:2][3:4]=` kept as it stands.
    bool copyDimensions() {
        const std::size_t equals = text_.find('=', pos_);
        if (equals == std::string_view::npos) return false;
        out_.append(text_.substr(pos_, equals + 1 - pos_));
        pos_ = equals + 1;
        copySpaces();
        return true;
    }

    // Handles one pair of braces and calls itself for a nested one. The cursor must stand on the
    // opening brace.
    bool rewriteLevel() {
        if (peek() != '{') return false;
        out_ += text_[pos_++];
        copySpaces();
        // `{}` is settled before the loop because `rewriteUnquoted` rejects an empty element; that
        // same rejection catches `{a,}` and `{a,,b}`.
        if (peek() == '}') {
            out_ += text_[pos_++];
            return true;
        }
        while (true) {
            copySpaces();
            const bool ok = peek() == '{' ? rewriteLevel() : peek() == '"' ? rewriteQuoted() : rewriteUnquoted();
            if (!ok) return false;
            copySpaces();
            if (atEnd()) return false;
            const char next = text_[pos_++];
            out_ += next;
            if (next == '}') return true;
            // Only a comma or a closing brace may follow an element, so `{"a"b}` fails here on the
            // `b`.
            if (next != ',') return false;
        }
    }

    bool rewriteQuoted() {
        ++pos_;
        std::string decoded;
        while (true) {
            if (atEnd()) return false;
            char c = text_[pos_++];
            if (c == '"') break;
            // A backslash makes the next character plain data, so an escaped quote does not close
            // the element.
            if (c == '\\') {
                if (atEnd()) return false;
                c = text_[pos_++];
            }
            decoded += c;
        }
        // Quotes are written back without testing for need. A quoted "NULL" is text, so it goes to
        // `fake_` like any other value.
        appendQuoted(fake_(decoded), out_);
        return true;
    }

    bool rewriteUnquoted() {
        std::string decoded;
        bool escaped = false;
        // For `{a b  ,c}` the first element decodes to `a b` plus two spaces, and this stays at 3:
        // the inner space is data, the last two are written after the replacement. An escaped
        // space counts as data even at the end.
        std::size_t keptLength = 0;  // `decoded` without trailing unescaped white space
        while (!atEnd() && text_[pos_] != ',' && text_[pos_] != '}') {
            char c = text_[pos_++];
            if (c == '{' || c == '"') return false;
            if (c == '\\') {
                if (atEnd()) return false;
                c = text_[pos_++];
                escaped = true;
                decoded += c;
                keptLength = decoded.size();
                continue;
            }
            decoded += c;
            if (!isArraySpace(c)) keptLength = decoded.size();
        }
        const std::string trailing = decoded.substr(keptLength);
        decoded.resize(keptLength);
        if (decoded.empty()) return false;
        // A backslash anywhere in the word makes it text, so `\NULL` is handed to `fake_` while a
        // bare `NULL` is copied in its own letter case.
        if (!escaped && equalsNullWord(decoded)) {
            out_ += decoded;
        } else {
            const std::string replacement = fake_(decoded);
            if (needsQuotes(replacement)) {
                appendQuoted(replacement, out_);
            } else {
                out_ += replacement;
            }
        }
        out_ += trailing;
        return true;
    }

    std::string_view text_;
    // Held by reference, like the viewed text: both must outlive the `run` call.
    const std::function<std::string(std::string_view)>& fake_;
    std::size_t pos_ = 0;
    std::string out_;
};

}  // namespace

std::optional<std::string> rewriteElements(std::string_view text,
                                           const std::function<std::string(std::string_view)>& fake) {
    return Rewriter(text, fake).run();
}

}  // namespace veilbrook::PostgresArrayLiteral
