// The JSON strategy of DeterministicScrubber: fakes the values at key paths of a JSON cell, or
// every sensitive-looking value when the rule has no paths, and writes the document back
// compact with sorted keys. Numbers keep their original text (1.10 stays 1.10, a twenty-digit
// integer keeps every digit): a JSON cell must not change where no rule touched it.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Engines/DeterministicScrubber.h"
#include "Engines/FakeShape.h"
#include "Engines/PIIDetector.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook {

namespace {

using Json = nlohmann::json;  // std::map objects: keys come out in byte order, which is code-point order.
using Segments = std::vector<std::string>;

// The writer and the walks recurse per level; a deeper document is refused rather than allowed
// to exhaust the stack.
constexpr std::size_t maximumNestingDepth = 512;

bool nestsDeeperThan(std::string_view text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The texts of the numbers of a valid JSON document, in document order: the reader reports
// numbers in that order too, so each one it reads takes the next text here.
class NumberTexts {
public:
    explicit NumberTexts(std::string_view document) : document_(document) {}

    std::string_view next() noexcept {
        bool inString = false;
        for (; pos_ < document_.size(); ++pos_) {
            const char c = document_[pos_];
            if (inString) {
                if (c == '\\') {
                    ++pos_;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const std::size_t start = pos_;
                while (pos_ < document_.size() && isNumberCharacter(document_[pos_])) ++pos_;
                return document_.substr(start, pos_ - start);
            }
        }
        return {};
    }

private:
    static bool isNumberCharacter(char c) noexcept {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }

    std::string_view document_;
    std::size_t pos_ = 0;
};

// Builds the document from the reader's events the way its own tree builder does, except that
// each number is held as a binary value with its original text. The reader never makes a binary
// value of its own, and every walk treats one as the scalar that it is.
class TreeKeepingNumberTexts {
public:
    TreeKeepingNumberTexts(Json& root, std::string_view text) : root_(root), numbers_(text) {}

    bool null() { return place(Json()) != nullptr; }
    bool boolean(bool value) { return place(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t) { return number(); }
    bool number_unsigned(Json::number_unsigned_t) { return number(); }
    bool number_float(Json::number_float_t, const std::string&) { return number(); }
    bool string(std::string& value) { return place(Json(std::move(value))) != nullptr; }
    bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) {
        containers_.push_back(place(Json(Json::value_t::object)));
        return true;
    }
    bool key(std::string& key) {
        member_ = &(*containers_.back())[key];
        return true;
    }
    bool end_object() {
        containers_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        containers_.push_back(place(Json(Json::value_t::array)));
        return true;
    }
    bool end_array() {
        containers_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    bool number() {
        const std::string_view text = numbers_.next();
        return place(Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()))) != nullptr;
    }

    // Where the value went; a container stays open on the stack until its end, and nothing is
    // added to its parent meanwhile, so the pointers stay valid.
    Json* place(Json&& value) {
        if (containers_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *containers_.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    Json& root_;
    NumberTexts numbers_;
    std::vector<Json*> containers_;
    Json* member_ = nullptr;
};

// The document with each number held as its text; discarded when the text is not JSON.
Json parseKeepingNumberTexts(std::string_view text) {
    Json document;
    TreeKeepingNumberTexts builder(document, text);
    if (!Json::sax_parse(text, &builder)) return Json(Json::value_t::discarded);
    return document;
}

void writeJSONString(std::string_view text, std::string& out) {
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    constexpr char hex[] = "0123456789abcdef";
                    out.append("\\u00");
                    out.push_back(hex[static_cast<unsigned char>(c) >> 4]);
                    out.push_back(hex[c & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Compact, keys in the objects' (sorted) order, "/" and UTF-8 as they are, numbers as read.
void writeJSON(const Json& node, std::string& out) {
    switch (node.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = node.begin(); it != node.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                writeJSONString(it.key(), out);
                out.push_back(':');
                writeJSON(it.value(), out);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& element : node) {
                if (!first) out.push_back(',');
                first = false;
                writeJSON(element, out);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::string: writeJSONString(node.get_ref<const std::string&>(), out); return;
        case Json::value_t::binary: {
            const Json::binary_t& text = node.get_binary();
            out.append(text.begin(), text.end());
            return;
        }
        default: out.append(node.dump()); return;
    }
}

// Removes every occurrence in one pass, left to right, without rescanning what a removal
// joins together ("$$.." loses one "$." and keeps "$.").
void eraseOccurrences(std::string& text, std::string_view needle) {
    std::size_t read = text.find(needle);
    if (read == std::string::npos) return;
    std::size_t write = read;
    while (read < text.size()) {
        if (text.compare(read, needle.size(), needle) == 0) {
            read += needle.size();
        } else {
            text[write++] = text[read++];
        }
    }
    text.resize(write);
}

// "$.a[*].b" → {"a", "b"}; empty when the path names only the root.
Segments pathSegments(std::string_view path) {
    std::string text(unicode::trimWhitespaceAndNewlines(path));
    eraseOccurrences(text, "$.");
    eraseOccurrences(text, "[*]");
    eraseOccurrences(text, "[]");

    std::string_view core = text;
    while (!core.empty() && (core.front() == '$' || core.front() == '.')) core.remove_prefix(1);
    while (!core.empty() && (core.back() == '$' || core.back() == '.')) core.remove_suffix(1);

    Segments segments;
    std::size_t pos = 0;
    while (pos <= core.size() && !core.empty()) {
        std::size_t dot = core.find('.', pos);
        if (dot == std::string_view::npos) dot = core.size();
        if (dot > pos) segments.emplace_back(core.substr(pos, dot - pos));
        pos = dot + 1;
    }
    return segments;
}

bool contains(std::string_view text, std::string_view needle) noexcept {
    return text.find(needle) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) noexcept {
    for (std::string_view needle : needles) {
        if (contains(text, needle)) return true;
    }
    return false;
}

// The replacement of one leaf, chosen by the key it stands under.
Json scrubJSONLeaf(const DeterministicScrubber& scrubber, const Json& value, std::string_view keyHint) {
    if (value.is_null()) return value;
    if (!value.is_string()) return Json("[REDACTED]");

    const std::string& text = value.get_ref<const std::string&>();
    const std::string key = unicode::lowercased(keyHint);
    if (contains(key, "email") || contains(text, "@")) return scrubber.fakeEmail(text);
    if (containsAny(key, {"phone", "mobile", "tel"})) return scrubber.fakePhone(text);
    if (contains(key, "ssn")) return scrubber.fakeSSN(text);
    if (containsAny(key, {"card", "cc_", "pan"})) return scrubber.fakeCreditCard(text);
    if (contains(key, "ip")) return scrubber.fakeIPv4(text);
    if (containsAny(key, {"token", "key", "secret", "jwt", "password"})) {
        return scrubber.hmacHex(text, frozen::tokenPrefix, frozen::hashBytes);
    }
    if (containsAny(key, {"address", "street"})) return scrubber.fakeAddress(text);
    if (contains(key, "name")) return scrubber.fakeFullName(text);
    return scrubber.hmacHex(text, frozen::hashPrefix, frozen::hashBytes);
}

// One parsed path over one node, in place. Arrays are transparent; the last segment replaces
// whatever it reaches.
void applyJSONPathScrub(const DeterministicScrubber& scrubber, Json& node, const Segments& segments,
                        std::size_t index) {
    if (node.is_array()) {
        for (Json& element : node) applyJSONPathScrub(scrubber, element, segments, index);
        return;
    }
    if (!node.is_object()) return;

    const std::string& segment = segments[index];
    const bool isLast = index + 1 == segments.size();
    const auto visit = [&](const std::string& key, Json& child) {
        if (isLast) {
            child = scrubJSONLeaf(scrubber, child, key);
        } else {
            applyJSONPathScrub(scrubber, child, segments, index + 1);
        }
    };
    if (segment == "*") {
        for (auto& [key, child] : node.items()) visit(key, child);
        return;
    }
    const auto found = node.find(segment);
    if (found != node.end()) visit(found.key(), found.value());
}

// The walk without paths: texts directly under a sensitive key, or that look sensitive
// themselves, are faked; texts directly inside arrays and all other scalars stay.
void autoScrubJSONValue(const DeterministicScrubber& scrubber, Json& node) {
    if (node.is_array()) {
        for (Json& element : node) autoScrubJSONValue(scrubber, element);
        return;
    }
    if (!node.is_object()) return;
    for (auto& [key, child] : node.items()) {
        if (child.is_string()) {
            const std::string& text = child.get_ref<const std::string&>();
            if (PIIDetector::isSensitiveJSONKey(key) || PIIDetector::detectValueCategory(text) != PIICategory::none) {
                child = scrubJSONLeaf(scrubber, child, key);
            }
        } else {
            autoScrubJSONValue(scrubber, child);
        }
    }
}

}  // namespace

std::string DeterministicScrubber::scrubJSON(std::string_view value, const std::vector<std::string>& paths) const {
    // Trimming never removes an invalid byte, so it can run before sanitizing.
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(value);
    if (trimmed.empty()) return std::string(value);

    if (nestsDeeperThan(trimmed, maximumNestingDepth)) {
        // A text that is not JSON at all is returned unchanged like any other; a document this
        // deep cannot be rewritten, and must not pass on as if it had been.
        const std::string text = utf8::sanitized(trimmed);
        if (!Json::accept(text)) return std::string(value);
        throw UnscrubbableValueError("JSON value nested deeper than " + std::to_string(maximumNestingDepth) +
                                     " levels cannot be scrubbed.");
    }
    // The reader rejects invalid UTF-8, so valid input is read as it is and only a rejected
    // text pays for the check; invalid bytes then read as U+FFFD.
    Json document = parseKeepingNumberTexts(trimmed);
    if (document.is_discarded() && !utf8::isValid(trimmed)) document = parseKeepingNumberTexts(utf8::sanitized(trimmed));
    // A scalar document is never rewritten; no walk can change the top level's kind.
    if (document.is_discarded() || !(document.is_object() || document.is_array())) return std::string(value);

    std::vector<Segments> parsedPaths;
    parsedPaths.reserve(paths.size());
    for (const std::string& path : paths) {
        Segments segments = pathSegments(path);
        if (!segments.empty()) parsedPaths.push_back(std::move(segments));
    }

    if (parsedPaths.empty()) {
        autoScrubJSONValue(*this, document);
    } else {
        for (const Segments& segments : parsedPaths) applyJSONPathScrub(*this, document, segments, 0);
    }
    std::string out;
    out.reserve(trimmed.size());
    writeJSON(document, out);
    return out;
}

}  // namespace veilbrook
