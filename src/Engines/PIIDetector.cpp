#include "Engines/PIIDetector.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "Platform/Regex.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook::PIIDetector {

namespace {

// MARK: Fixed data

// ICU's word boundary, spelled out for PCRE2 where the two word-boundary patterns need it.
// PCRE2's `\b` in UCP mode takes \w as letters, numbers and "_"; ICU's `\b` takes word characters
// as [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200C\u200D], is never a boundary just before a
// Grapheme_Extend or format (Cf) character, and looks back past such characters to the last
// other one. Both patterns put a word boundary only where the next character (at the start) or
// the previous character (at the end) is an ASCII letter or digit, so:
// - at the start: the text's start or a character that is neither a word character nor skipped,
//   then any skipped characters;
// - at the end: no word character and no skipped character follows.
// Only whole-text tests use these patterns, so a start boundary may consume the skipped
// characters. (It must not consume the character before them: with the ANY newline convention
// PCRE2 never starts a match between the CR and the LF of a CR LF pair.)
#define VEILBROOK_ICU_WORD R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})"
#define VEILBROOK_ICU_SKIPPED R"(\p{Grapheme_Extend}\p{Cf})"
constexpr std::string_view icuWordBoundaryBeforeWordCharacter =
    "(?:^|(?<=[^" VEILBROOK_ICU_WORD VEILBROOK_ICU_SKIPPED "]))[" VEILBROOK_ICU_SKIPPED "]*";
constexpr std::string_view icuWordBoundaryAfterWordCharacter = "(?![" VEILBROOK_ICU_WORD VEILBROOK_ICU_SKIPPED "])";
#undef VEILBROOK_ICU_WORD
#undef VEILBROOK_ICU_SKIPPED

std::string betweenWordBoundaries(std::string_view body) {
    std::string pattern(icuWordBoundaryBeforeWordCharacter);
    pattern += body;
    pattern += icuWordBoundaryAfterWordCharacter;
    return pattern;
}

// The seven patterns, in ICU syntax, compiled once on first use
// (function-local statics: thread-safe one-time initialisation) and shared read-only.
struct Patterns {
    Regex email{R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}$)"};
    Regex jwt{R"(^eyJ[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+$)"};
    // A payment provider's secret, publishable or restricted key, live or test, anywhere:
    // ICU "\b(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{12,}\b".
    Regex stripe{betweenWordBoundaries(R"((?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{12,})")};
    // A cloud access key identifier anywhere: ICU "\bAKIA[A-Z0-9]{16}\b".
    Regex awsKey{betweenWordBoundaries(R"(AKIA[A-Z0-9]{16})")};
    Regex ssn{R"(^\d{3}-\d{2}-\d{4}$)"};
    Regex ipv4{R"(^(?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$)"};
    // ICU "^(?:\+?\d{1,3}[\s\-\.]?)?(?:\(?\d{3}\)?[\s\-\.]?)\d{3}[\s\-\.]?\d{4}$". ICU's \s is exactly
    // the White_Space property; PCRE2's UCP \s also takes U+180E, so the property is named.
    Regex phone{R"(^(?:\+?\d{1,3}[\p{White_Space}\-\.]?)?(?:\(?\d{3}\)?[\p{White_Space}\-\.]?)\d{3}[\p{White_Space}\-\.]?\d{4}$)"};
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

constexpr std::array<std::string_view, 16> sensitiveJSONKeyWords{
    "email", "phone", "mobile", "ssn", "card", "token", "secret", "api_key",
    "apikey", "jwt", "password", "ip", "address", "name", "dob", "birth"};

constexpr std::array<std::string_view, 6> jsonColumnNameWords{"json", "meta", "payload", "props", "properties", "data"};

enum class NameTest { contains, equals };

struct NameRule {
    NameTest test;
    std::span<const std::string_view> words;
    PIICategory category;
    DetectionConfidence confidence = DetectionConfidence::high;
};

// The column-name word lists. A `contains` word of three letters or fewer ("pan", "tel") is
// matched against whole words of the name only, so "company" and "hotel_id" stay unruled; a
// longer word is a substring test.
constexpr std::string_view emailNameWords[] = {"email", "e_mail"};
constexpr std::string_view ssnExactNames[] = {"ssn"};
constexpr std::string_view ssnNameWords[] = {"social_security", "tax_id"};
constexpr std::string_view cardNameWords[] = {"credit_card", "card_number", "cc_num", "pan"};
constexpr std::string_view phoneNameWords[] = {"phone", "mobile", "tel", "whatsapp"};
constexpr std::string_view ipExactNames[] = {"ip"};
constexpr std::string_view ipNameWords[] = {"ip_addr", "client_ip", "remote_ip"};
constexpr std::string_view firstNameWords[] = {"first_name"};
constexpr std::string_view firstNameExactNames[] = {"firstname", "fname"};
constexpr std::string_view lastNameWords[] = {"last_name"};
constexpr std::string_view lastNameExactNames[] = {"lastname", "lname", "surname"};
constexpr std::string_view fullNameWords[] = {"full_name"};
constexpr std::string_view fullNameExactNames[] = {"fullname", "customer_name", "user_name", "contact_name",
                                                   "billing_name"};
constexpr std::string_view addressNameWords[] = {"address", "street", "billing_addr", "shipping_addr"};
constexpr std::string_view birthNameWords[] = {"birth"};
constexpr std::string_view birthDateExactNames[] = {"dob"};
constexpr std::string_view birthDateNameWords[] = {"date_of_birth"};
constexpr std::string_view secretNameWords[] = {"secret",   "api_key",  "access_token", "refresh_token",
                                                "password", "private_key"};
constexpr std::string_view tokenExactNames[] = {"jwt"};
constexpr std::string_view bareNameExactNames[] = {"name"};

// The column-name rules, tested in this order; first hit wins.
constexpr std::array<NameRule, 20> nameRules{{
    {NameTest::contains, emailNameWords, PIICategory::email},
    {NameTest::equals, ssnExactNames, PIICategory::ssn},
    {NameTest::contains, ssnNameWords, PIICategory::ssn},
    {NameTest::contains, cardNameWords, PIICategory::creditCard},
    {NameTest::contains, phoneNameWords, PIICategory::phone},
    {NameTest::equals, ipExactNames, PIICategory::ipv4},
    {NameTest::contains, ipNameWords, PIICategory::ipv4},
    {NameTest::contains, firstNameWords, PIICategory::firstName},
    {NameTest::equals, firstNameExactNames, PIICategory::firstName},
    {NameTest::contains, lastNameWords, PIICategory::lastName},
    {NameTest::equals, lastNameExactNames, PIICategory::lastName},
    {NameTest::contains, fullNameWords, PIICategory::fullName},
    {NameTest::equals, fullNameExactNames, PIICategory::fullName},
    {NameTest::contains, addressNameWords, PIICategory::address, DetectionConfidence::medium},
    {NameTest::contains, birthNameWords, PIICategory::date},
    {NameTest::equals, birthDateExactNames, PIICategory::date},
    {NameTest::contains, birthDateNameWords, PIICategory::date},
    {NameTest::contains, secretNameWords, PIICategory::secretToken},
    {NameTest::equals, tokenExactNames, PIICategory::secretToken},
    {NameTest::equals, bareNameExactNames, PIICategory::fullName, DetectionConfidence::low},
}};

// Longer words than this are substring tests; these short ones match whole words of the name.
constexpr std::size_t shortNameWordLength = 3;

constexpr std::size_t voteSampleLimit = 50;
constexpr std::size_t jsonDocumentLimit = 15;
constexpr std::size_t ruleSampleValueCount = 5;
constexpr double jsonShareThreshold = 0.5;
constexpr double voteShareThreshold = 0.35;

// MARK: Characters
//
// Texts compare by characters (grapheme clusters). For the ASCII words and
// marks this file looks for, that differs from a byte comparison only where an ASCII character
// is joined with a neighbouring scalar into one cluster: a following extending mark, joiner or
// spacing mark (a blank followed by a combining accent is not a blank), or a preceding
// prepended concatenation mark. The checks below test exactly those joins, on bytes, and only
// look up Unicode properties next to non-ASCII bytes.

inline unsigned char byteAt(std::string_view text, std::size_t index) noexcept {
    return static_cast<unsigned char>(text[index]);
}

// A scalar that joins the character before it into one grapheme cluster.
bool extendsPreviousCharacter(char32_t scalar) noexcept {
    if (scalar < 0x80) return false;
    const auto kind = static_cast<UGraphemeClusterBreak>(
        u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK));
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

// Whether the scalar starting at `pos` joins the character before it.
bool joinsPrevious(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size() || byteAt(text, pos) < 0x80) return false;
    return extendsPreviousCharacter(utf8::decodeNext(text, pos));
}

// Whether the scalar ending just before `end` joins the character after it.
bool joinsNext(std::string_view text, std::size_t end) noexcept {
    if (end == 0 || byteAt(text, end - 1) < 0x80) return false;
    const char32_t scalar = utf8::decodePrevious(text, end);
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

// Whether the text's characters include the characters of `word` (ASCII, not empty) in a row.
bool containsWord(std::string_view text, std::string_view word) noexcept {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        if (!joinsNext(text, at) && !joinsPrevious(text, at + word.size())) return true;
    }
    return false;
}

bool containsAnyWord(std::string_view text, std::span<const std::string_view> words) noexcept {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return containsWord(text, word); });
}

// ASCII-only text: whether its lowercased form contains `word` (lowercase ASCII). No CR LF
// pair can be part of a match, so bytes are characters here.
bool asciiContainsIgnoringCase(std::string_view text, std::string_view word) noexcept {
    if (word.size() > text.size()) return false;
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size()) {
            char c = text[at + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) break;
            ++i;
        }
        if (i == word.size()) return true;
    }
    return false;
}

// Whether the text's first character is exactly the ASCII character `c`.
bool startsWithCharacter(std::string_view text, char c) noexcept {
    return !text.empty() && text.front() == c && !joinsPrevious(text, 1);
}

// Whether the text's last character is exactly the ASCII character `c`.
bool endsWithCharacter(std::string_view text, char c) noexcept {
    return !text.empty() && text.back() == c && !joinsNext(text, text.size() - 1);
}

bool isJSONShaped(std::string_view text) noexcept {
    return (startsWithCharacter(text, '{') && endsWithCharacter(text, '}')) ||
           (startsWithCharacter(text, '[') && endsWithCharacter(text, ']'));
}

// A numeric character in the sense of the Unicode numeric type (digits, fractions, numerals…).
bool isNumericScalar(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar >= '0' && scalar <= '9';
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// MARK: Words of a column name

// A letter of a name's word: a letter, or a mark that belongs to the letter before it.
bool isNameLetter(char32_t scalar) noexcept {
    if (scalar < 0x80) return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z');
    const auto c = static_cast<UChar32>(scalar);
    return u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

bool isLowercaseLetter(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar >= 'a' && scalar <= 'z';
    return u_islower(static_cast<UChar32>(scalar));
}

bool isUppercaseLetter(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar >= 'A' && scalar <= 'Z';
    return u_isupper(static_cast<UChar32>(scalar)) || u_istitle(static_cast<UChar32>(scalar));
}

bool equalsLowercased(std::string_view piece, std::string_view lowercaseWord) {
    if (!utf8::isAscii(piece)) return unicode::lowercased(piece) == lowercaseWord;
    if (piece.size() != lowercaseWord.size()) return false;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        char c = piece[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowercaseWord[i]) return false;
    }
    return true;
}

// Whether `word` (lowercase ASCII) is one of the name's words: the runs of letters between "_",
// digits and other non-letters, split again where a lowercase letter meets an uppercase one
// ("homeTel2" has the words "home" and "Tel").
bool hasNameWord(std::string_view name, std::string_view word) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t wordStart = none;
    char32_t previous = 0;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t at = pos;
        const char32_t scalar = utf8::decodeNext(name, pos);
        const bool letter = isNameLetter(scalar);
        const bool startsWord =
            letter && (wordStart == none || (isLowercaseLetter(previous) && isUppercaseLetter(scalar)));
        if ((!letter || startsWord) && wordStart != none) {
            if (equalsLowercased(name.substr(wordStart, at - wordStart), word)) return true;
            wordStart = none;
        }
        if (startsWord) wordStart = at;
        previous = scalar;
    }
    return wordStart != none && equalsLowercased(name.substr(wordStart), word);
}

// The name rules on a valid UTF-8 name: `name` as written (its case changes split words) and
// its lowercased form.
std::optional<std::pair<PIICategory, DetectionConfidence>> matchNameRules(std::string_view name,
                                                                          std::string_view lowercasedName) {
    for (const NameRule& rule : nameRules) {
        bool hit = false;
        if (rule.test == NameTest::equals) {
            hit = std::find(rule.words.begin(), rule.words.end(), lowercasedName) != rule.words.end();
        } else {
            hit = std::any_of(rule.words.begin(), rule.words.end(), [&](std::string_view word) {
                return word.size() <= shortNameWordLength ? hasNameWord(name, word)
                                                          : containsWord(lowercasedName, word);
            });
        }
        if (hit) return std::pair{rule.category, rule.confidence};
    }
    return std::nullopt;
}

// Every scalar a decimal digit, as `\d` reads it.
bool isDigitsOnly(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char byte = byteAt(text, pos);
        if (byte < 0x80) {
            if (byte < '0' || byte > '9') return false;
            ++pos;
            continue;
        }
        if (u_charType(static_cast<UChar32>(utf8::decodeNext(text, pos))) != U_DECIMAL_DIGIT_NUMBER) return false;
    }
    return true;
}

// MARK: Value tests on valid UTF-8

PIICategory detectValidValueCategory(std::string_view value) {
    const Patterns& p = patterns();
    // Each quick test below is a necessary condition of the pattern after it.
    if (value.find('@') != std::string_view::npos && p.email.matches(value)) return PIICategory::email;
    if (value.starts_with("eyJ") && p.jwt.matches(value)) return PIICategory::secretToken;
    if ((value.find("_live_") != std::string_view::npos || value.find("_test_") != std::string_view::npos) &&
        p.stripe.matches(value)) {
        return PIICategory::secretToken;
    }
    if (value.find("AKIA") != std::string_view::npos && p.awsKey.matches(value)) return PIICategory::secretToken;
    if (value.find('-') != std::string_view::npos && p.ssn.matches(value)) return PIICategory::ssn;
    if (value.find('.') != std::string_view::npos && p.ipv4.matches(value)) return PIICategory::ipv4;
    if (isLikelyCreditCard(value)) return PIICategory::creditCard;
    if (p.phone.matches(value)) return PIICategory::phone;
    return PIICategory::none;
}

bool isSensitiveValidJSONKey(std::string_view key) {
    if (utf8::isAscii(key)) {
        return std::any_of(sensitiveJSONKeyWords.begin(), sensitiveJSONKeyWords.end(),
                           [&](std::string_view word) { return asciiContainsIgnoringCase(key, word); });
    }
    return containsAnyWord(unicode::lowercased(key), sensitiveJSONKeyWords);
}

// MARK: JSON paths

// collectPaths(node:prefix:into:) over one parsed document, prefix "$":
// - an object adds "prefix.key" for every text value whose key is sensitive or whose value has a
//   detected category, and walks every other value with that path as its prefix;
// - an array walks only its first element, with the same prefix;
// - anything else adds nothing (so a text directly inside an array never counts).
// Walked depth-first with an explicit stack and one path buffer that is cut back to each
// object's prefix, so that deeply nested input neither exhausts the call stack nor copies
// ever longer prefixes.
void collectPaths(const nlohmann::json& root, std::set<std::string>& paths) {
    struct Frame {
        const nlohmann::json* object;
        nlohmann::json::const_iterator next;
        std::size_t prefixLength;
    };
    std::vector<Frame> stack;
    std::string path = "$";
    const auto enter = [&](const nlohmann::json* node) {
        while (node->is_array()) {
            if (node->empty()) return;
            node = &node->front();
        }
        if (node->is_object()) stack.push_back({node, node->cbegin(), path.size()});
    };
    enter(&root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.object->cend()) {
            stack.pop_back();
            continue;
        }
        const std::string& key = frame.next.key();
        const nlohmann::json& value = frame.next.value();
        ++frame.next;
        path.resize(frame.prefixLength);
        path += '.';
        path += key;
        if (value.is_string()) {
            if (isSensitiveValidJSONKey(key) ||
                detectValidValueCategory(value.get_ref<const std::string&>()) != PIICategory::none) {
                paths.insert(path);
            }
        } else {
            enter(&value);  // may grow the stack: `frame` is not used after this
        }
    }
}

// discoverSensitiveJSONPaths over texts that are already valid UTF-8.
std::vector<std::string> discoverPathsInValidTexts(std::span<const std::string_view> texts) {
    std::set<std::string> paths;
    const std::size_t count = std::min(texts.size(), jsonDocumentLimit);
    for (std::size_t i = 0; i < count; ++i) {
        // The non-throwing overload: a text that is not JSON comes back discarded.
        const nlohmann::json document = nlohmann::json::parse(texts[i], nullptr, /*allow_exceptions=*/false);
        if (!document.is_object() && !document.is_array()) continue;  // discarded, or a bare scalar
        collectPaths(document, paths);
    }
    return {paths.begin(), paths.end()};  // std::set of valid UTF-8: byte order is code-point order
}

ColumnRule ruleFor(PIICategory category, DetectionConfidence confidence) {
    const ScrubStrategy chosen = defaultStrategy(category);
    return ColumnRule{.detectedCategory = category,
                      .confidence = confidence,
                      .strategy = chosen,
                      .isEnabled = chosen != ScrubStrategy::keepAsIs};
}

// Steps 2 to 5 of analyzeColumn on the cleaned samples and the (valid UTF-8) name.
ColumnRule classify(std::string_view name, std::string_view lowercasedName, std::span<const std::string_view> cleaned) {
    const std::size_t n = cleaned.size();
    const double sampleCount = static_cast<double>(std::max<std::size_t>(n, 1));

    // 2. JSON test.
    std::vector<std::string_view> jsonSamples;
    for (std::string_view sample : cleaned) {
        if (isJSONShaped(sample)) jsonSamples.push_back(sample);
    }
    if (!jsonSamples.empty() && static_cast<double>(jsonSamples.size()) / sampleCount >= jsonShareThreshold) {
        std::vector<std::string> paths = discoverPathsInValidTexts(jsonSamples);
        if (!paths.empty()) {
            return ColumnRule{.detectedCategory = PIICategory::jsonb,
                              .confidence = DetectionConfidence::high,
                              .strategy = ScrubStrategy::jsonbPathScrub,
                              .jsonPaths = std::move(paths),
                              .isEnabled = true};
        }
        if (containsAnyWord(lowercasedName, jsonColumnNameWords)) {
            return ColumnRule{.detectedCategory = PIICategory::none,
                              .confidence = DetectionConfidence::low,
                              .strategy = ScrubStrategy::keepAsIs,
                              .isEnabled = false};
        }
    }

    // 3. Value vote over at most the first 50 cleaned samples.
    const std::size_t voted = std::min(n, voteSampleLimit);
    std::array<std::size_t, allCases<PIICategory>.size()> votes{};
    bool anyVote = false;
    for (std::size_t i = 0; i < voted; ++i) {
        const PIICategory category = detectValidValueCategory(cleaned[i]);
        if (category == PIICategory::none) continue;
        // A bare digit run is far more often a count, an id or a Unix time than a phone
        // number; a phone column of bare digits is still found by its name.
        if (category == PIICategory::phone && isDigitsOnly(cleaned[i])) continue;
        ++votes[static_cast<std::size_t>(category)];
        anyVote = true;
    }
    if (anyVote) {
        // Candidates are visited in the category table's order; a later one replaces the best
        // only with strictly more votes, so a tie goes to the earlier category.
        PIICategory winner = PIICategory::none;
        std::size_t winnerVotes = 0;
        for (PIICategory category : allCases<PIICategory>) {
            const std::size_t count = votes[static_cast<std::size_t>(category)];
            if (count > winnerVotes) {
                winner = category;
                winnerVotes = count;
            }
        }
        const double denominator = static_cast<double>(std::min(std::max<std::size_t>(n, 1), voteSampleLimit));
        if (static_cast<double>(winnerVotes) / denominator >= voteShareThreshold) {
            return ruleFor(winner, DetectionConfidence::high);
        }
    }

    // 4. Name rules.
    if (const auto match = matchNameRules(name, lowercasedName)) {
        return ruleFor(match->first, match->second);
    }

    // 5. No match.
    return ColumnRule{.detectedCategory = PIICategory::none,
                      .confidence = DetectionConfidence::manual,
                      .strategy = ScrubStrategy::keepAsIs,
                      .isEnabled = false};
}

}  // namespace

// MARK: Interface

ColumnRule analyzeColumn(std::string_view name, const std::vector<std::string>& samples) {
    // 1. Clean the samples (decoded with U+FFFD for invalid bytes, then trimmed; empties dropped).
    //    Views point into `samples`, or into `repaired` for the few that were not valid UTF-8
    //    (a deque never moves its elements).
    std::deque<std::string> repaired;
    std::vector<std::string_view> cleaned;
    cleaned.reserve(samples.size());
    for (const std::string& sample : samples) {
        std::string_view text = sample;
        if (!utf8::isValid(text)) text = repaired.emplace_back(utf8::sanitized(text));
        const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(text);
        if (!trimmed.empty()) cleaned.push_back(trimmed);
    }
    const utf8::ValidText validName(name);
    const std::string lowercasedName = unicode::lowercased(validName.view());

    ColumnRule rule = classify(validName.view(), lowercasedName, cleaned);

    // 6. Complete the rule.
    rule.columnName = std::string(name);
    rule.preserveNull = true;
    const std::size_t kept = std::min(cleaned.size(), ruleSampleValueCount);
    rule.sampleValues.assign(cleaned.begin(), cleaned.begin() + static_cast<std::ptrdiff_t>(kept));
    return rule;
}

PIICategory detectValueCategory(std::string_view value) {
    const utf8::ValidText valid(value);
    return detectValidValueCategory(valid.view());
}

bool isSensitiveJSONKey(std::string_view key) {
    const utf8::ValidText valid(key);
    return isSensitiveValidJSONKey(valid.view());
}

bool isLikelyCreditCard(std::string_view value) {
    // Digits that count (ASCII 0-9 standing alone as a character), at most 19 of them.
    std::array<unsigned char, 19> digits{};
    std::size_t digitCount = 0;
    std::size_t pos = 0;
    while (pos < value.size()) {
        const unsigned char byte = byteAt(value, pos);
        if (byte < 0x80 && !joinsPrevious(value, pos + 1)) {
            // A plain ASCII character (the common case).
            ++pos;
            if (byte >= '0' && byte <= '9') {
                if (digitCount == digits.size()) return false;  // more than 19 digits
                digits[digitCount++] = static_cast<unsigned char>(byte - '0');
            } else if (byte != '-' && byte != ' ') {
                return false;
            }
            continue;
        }
        // One character: a scalar with the marks that join it. Only a numeric first scalar is
        // allowed here ("-" or " " with a mark is another character); it never counts as a digit.
        const char32_t first = utf8::decodeNext(value, pos);
        if (!isNumericScalar(first)) return false;
        while (pos < value.size()) {
            std::size_t next = pos;
            if (!extendsPreviousCharacter(utf8::decodeNext(value, next))) break;
            pos = next;
        }
    }
    if (digitCount < 13) return false;

    // Luhn: double every second digit from the right.
    unsigned sum = 0;
    for (std::size_t i = 0; i < digitCount; ++i) {
        unsigned digit = digits[digitCount - 1 - i];
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
    }
    return sum % 10 == 0;
}

std::optional<std::pair<PIICategory, DetectionConfidence>> detectColumnNameCategory(std::string_view lowercasedName) {
    const utf8::ValidText valid(lowercasedName);
    return matchNameRules(valid.view(), valid.view());
}

std::vector<std::string> discoverSensitiveJSONPaths(const std::vector<std::string>& jsonTexts) {
    const std::size_t count = std::min(jsonTexts.size(), jsonDocumentLimit);
    std::deque<std::string> repaired;
    std::vector<std::string_view> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view text = jsonTexts[i];
        if (!utf8::isValid(text)) text = repaired.emplace_back(utf8::sanitized(text));
        texts.push_back(text);
    }
    return discoverPathsInValidTexts(texts);
}

ScrubStrategy defaultStrategy(PIICategory category) {
    switch (category) {
        case PIICategory::email: return ScrubStrategy::deterministicEmail;
        case PIICategory::fullName: return ScrubStrategy::fullName;
        case PIICategory::firstName: return ScrubStrategy::firstName;
        case PIICategory::lastName: return ScrubStrategy::lastName;
        case PIICategory::phone: return ScrubStrategy::phone;
        case PIICategory::ipv4: return ScrubStrategy::ipv4;
        case PIICategory::creditCard: return ScrubStrategy::creditCard;
        case PIICategory::ssn: return ScrubStrategy::ssn;
        case PIICategory::address: return ScrubStrategy::address;
        case PIICategory::uuid: return ScrubStrategy::uuid;
        case PIICategory::date: return ScrubStrategy::dateShift;
        case PIICategory::jsonb: return ScrubStrategy::jsonbPathScrub;
        case PIICategory::secretToken: return ScrubStrategy::hmacHash;
        case PIICategory::genericPII: return ScrubStrategy::hmacHash;
        case PIICategory::none: return ScrubStrategy::keepAsIs;
    }
    return ScrubStrategy::keepAsIs;
}

ScrubStrategy strategy(PIICategory category, ScrubPreset preset) {
    switch (preset) {
        case ScrubPreset::devStaging:
            return defaultStrategy(category);
        case ScrubPreset::llmSafe:
            switch (category) {
                case PIICategory::creditCard:
                case PIICategory::ssn:
                case PIICategory::secretToken:
                    return ScrubStrategy::constantRedact;
                default:
                    return defaultStrategy(category);
            }
        case ScrubPreset::strictGDPR:
            switch (category) {
                case PIICategory::email: return ScrubStrategy::hmacHash;
                case PIICategory::fullName: return ScrubStrategy::constantRedact;
                case PIICategory::firstName: return ScrubStrategy::constantRedact;
                case PIICategory::lastName: return ScrubStrategy::constantRedact;
                case PIICategory::phone: return ScrubStrategy::nullify;
                case PIICategory::ipv4: return ScrubStrategy::ipv4;
                case PIICategory::creditCard: return ScrubStrategy::nullify;
                case PIICategory::ssn: return ScrubStrategy::nullify;
                case PIICategory::address: return ScrubStrategy::nullify;
                case PIICategory::uuid: return ScrubStrategy::hmacHash;
                case PIICategory::date: return ScrubStrategy::dateShift;
                case PIICategory::jsonb: return ScrubStrategy::jsonbPathScrub;
                case PIICategory::secretToken: return ScrubStrategy::nullify;
                case PIICategory::genericPII: return ScrubStrategy::hmacHash;
                case PIICategory::none: return ScrubStrategy::keepAsIs;
            }
            return ScrubStrategy::keepAsIs;
    }
    return defaultStrategy(category);
}

}  // namespace veilbrook::PIIDetector
