#include "Engines/PostgresCopyFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "Engines/DeterministicScrubber.h"
#include "Engines/SQLTextScan.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

using sqlscan::startsWithNoCase;

constexpr std::string_view copyNullMarker = "\\N";

bool containsNoCase(std::string_view text, std::string_view upperWord) noexcept {
    if (text.size() < upperWord.size()) return false;
    for (std::size_t i = 0; i + upperWord.size() <= text.size(); ++i) {
        if (startsWithNoCase(text.substr(i), upperWord)) return true;
    }
    return false;
}

// Trims blanks and line breaks, then double quotes, from both ends.
std::string_view trimmedColumnName(std::string_view piece) noexcept {
    std::string_view name = unicode::trimWhitespaceAndNewlines(piece);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    return name;
}

std::size_t findByte(std::string_view text, std::size_t from, char byte) noexcept {
    if (from >= text.size()) return text.size();
    const void* found = std::memchr(text.data() + from, byte, text.size() - from);
    return found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

void appendUnescaped(std::string_view field, std::string& out) {
    std::size_t run = 0;
    std::size_t i = findByte(field, 0, '\\');
    while (i + 1 < field.size()) {
        char decoded = 0;
        switch (field[i + 1]) {
        case 't': decoded = '\t'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'v': decoded = '\v'; break;
        case '\\': decoded = '\\'; break;
        default: break;
        }
        if (decoded == 0) {
            // Not an escape: the backslash and the character after it stay.
            i = findByte(field, i + 2, '\\');
            continue;
        }
        out.append(field.data() + run, i - run);
        out.push_back(decoded);
        run = i + 2;
        i = findByte(field, run, '\\');
    }
    out.append(field.data() + run, field.size() - run);
}

// The first index at or after `from` whose byte may need an escape (a control character up
// to CR, or a backslash), or the text's size. Eight bytes at a time: most values need none.
std::size_t findEscapeCandidate(std::string_view text, std::size_t from) noexcept {
    std::size_t i = from;
    const std::size_t n = text.size();
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            const std::uint64_t backslashes = word ^ (ones * static_cast<unsigned char>('\\'));
            // A byte below 0x0E, or a backslash; the lowest flag is exact.
            const std::uint64_t found =
                ((word - ones * 0x0E) & ~word & highs) | ((backslashes - ones) & ~backslashes & highs);
            if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found) >> 3);
            i += 8;
        }
    }
    while (i < n && static_cast<unsigned char>(text[i]) >= 0x0E && text[i] != '\\') ++i;
    return i;
}

void appendEscaped(std::string_view value, std::string& out) {
    using EscapeTable = std::array<char, 256>;
    static constexpr EscapeTable escapes = [] {
        EscapeTable table{};
        table['\\'] = '\\';
        table['\t'] = 't';
        table['\n'] = 'n';
        table['\r'] = 'r';
        table['\b'] = 'b';
        table['\f'] = 'f';
        table['\v'] = 'v';
        return table;
    }();
    std::size_t run = 0;
    for (std::size_t i = findEscapeCandidate(value, 0); i < value.size(); i = findEscapeCandidate(value, i + 1)) {
        const char letter = escapes[static_cast<unsigned char>(value[i])];
        if (letter == 0) continue;
        out.append(value.data() + run, i - run);
        out.push_back('\\');
        out.push_back(letter);
        run = i + 1;
    }
    out.append(value.data() + run, value.size() - run);
}

// The value of a written NULL or text result; returns whether the cell counts as changed.
bool appendResult(const std::optional<std::string>& result, std::string& out) {
    if (!result) {
        out.append(copyNullMarker);
        return false;
    }
    appendEscaped(*result, out);
    return true;
}

// One ruled field; returns 1 when its value changed.
std::int64_t processField(std::string_view field, const ColumnRule& rule, const DeterministicScrubber& scrubber,
                          std::string& out) {
    if (field == copyNullMarker) {
        if (rule.preserveNull) {
            out.append(copyNullMarker);
            return 0;
        }
        // A NULL that stays NULL is no change; a NULL that became text is.
        return appendResult(scrubber.scrub(std::nullopt, rule), out) ? 1 : 0;
    }
    // Most fields are ASCII and need no decoding at all.
    std::optional<utf8::ValidText> decoded;
    if (!utf8::isAscii(field)) decoded.emplace(field);
    std::string unescaped;
    std::string_view value = decoded ? decoded->view() : field;
    if (value.find('\\') != std::string_view::npos) {
        appendUnescaped(value, unescaped);
        value = unescaped;
    }
    const std::optional<std::string> result = scrubber.scrub(value, rule);
    if (!result) {
        out.append(copyNullMarker);
        return 1;
    }
    appendEscaped(*result, out);
    return *result != value ? 1 : 0;
}

}  // namespace

std::optional<CopyHeader> parseCopyHeader(std::string_view line) {
    const std::string_view text = unicode::trimWhitespaceAndNewlines(line);
    if (!startsWithNoCase(text, "COPY ") || !containsNoCase(text, "FROM STDIN")) return std::nullopt;
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

    CopyHeader header;
    for (const char c : unicode::trimWhitespaceAndNewlines(text.substr(5, open - 5))) {
        if (c != '"') header.table.push_back(c);
    }
    const std::string_view list = text.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) header.columns.emplace_back(trimmedColumnName(list.substr(start, comma - start)));
        start = comma + 1;
    }
    if (header.table.empty() || header.columns.empty()) return std::nullopt;
    return header;
}

bool isCopyTerminator(std::string_view lineData) noexcept {
    return lineData == "\\." || lineData == "\\.\n" || lineData == "\\.\r\n";
}

std::vector<OptionalText> parseCopyRow(std::string_view lineData, std::size_t expectedColumns) {
    if (lineData.ends_with("\r\n")) {
        lineData.remove_suffix(2);
    } else if (lineData.ends_with('\n') || lineData.ends_with('\r')) {
        lineData.remove_suffix(1);
    }
    const utf8::ValidText decoded(lineData);
    const std::string_view text = decoded.view();

    std::vector<OptionalText> fields;
    fields.reserve(expectedColumns);
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = findByte(text, start, '\t');
        const std::string_view field = text.substr(start, tab - start);
        if (field == copyNullMarker) {
            fields.emplace_back();
        } else {
            std::string& value = fields.emplace_back(std::in_place).value();
            appendUnescaped(field, value);
        }
        if (tab == text.size()) break;
        start = tab + 1;
    }
    return fields;
}

std::string unescapeCopyField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    appendUnescaped(field, out);
    return out;
}

std::string escapeCopyField(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    appendEscaped(value, out);
    return out;
}

std::int64_t scrubCopyLine(std::string_view lineData, std::span<const ColumnRule* const> columnRules,
                           const DeterministicScrubber& scrubber, std::string& out) {
    std::string_view content = lineData;
    std::string_view terminator;
    if (content.ends_with('\n')) {
        const std::size_t length = content.ends_with("\r\n") ? 2 : 1;
        terminator = content.substr(content.size() - length);
        content.remove_suffix(length);
    }
    // Fields past the last ruled one are copied in one piece.
    std::size_t ruledPositions = columnRules.size();
    while (ruledPositions > 0 && columnRules[ruledPositions - 1] == nullptr) --ruledPositions;

    const std::size_t needed = out.size() + lineData.size() + 32;
    if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));

    std::int64_t changed = 0;
    std::size_t start = 0;
    for (std::size_t position = 0; position < ruledPositions; ++position) {
        const std::size_t tab = findByte(content, start, '\t');
        const std::string_view field = content.substr(start, tab - start);
        if (const ColumnRule* rule = columnRules[position]) {
            changed += processField(field, *rule, scrubber, out);
        } else {
            out.append(field);
        }
        if (tab == content.size()) {
            start = content.size() + 1;
            break;
        }
        out.push_back('\t');
        start = tab + 1;
    }
    if (start <= content.size()) out.append(content.substr(start));
    out.append(terminator);
    return changed;
}

}  // namespace veilbrook::PostgresStreamEngine
