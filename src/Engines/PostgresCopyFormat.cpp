/*
 * Reads and writes the backslash-escaped text format of COPY. A line is split at unescaped
 * delimiters, each raw field is compared with the NULL string, and only then are its escapes
 * decoded; scrubbing escapes the rule's result again and copies everything else as bytes. Scans
 * for delimiters and escapes work on blocks of bytes and drop to slower, exact steps when a
 * backslash makes the quick answer uncertain. The functions that take no options use a default
 * `CopyOptions` or a tab as delimiter.
 */
#include "Engines/PostgresCopyFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Engines/ByteScan.h"
#include "Engines/DeterministicScrubber.h"
#include "Platform/Utf8.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

// `delimiter` escaped by a backslash is data: the delimiter itself.
void appendUnescaped(std::string_view field, std::string& out, char delimiter = '\t') {
    // `run` marks the start of the stretch not yet copied, so plain text moves in pieces instead
    // of byte by byte. For `a\tb` the escape is found at 1: `a` and a tab are written, `run`
    // becomes 3, and the last append adds `b`.
    std::size_t run = 0;
    std::size_t i = findByte(field, 0, '\\');
    // The bound leaves room for the character after the backslash; a lone backslash at the very
    // end is copied as it is.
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
        default:
            if (field[i + 1] == delimiter) decoded = delimiter;
            break;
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
    // The lowest set bit belongs to the first byte in memory only on a little-endian machine;
    // elsewhere the byte loop below does all the work.
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            // Copying allows a load from any address without breaking alignment or aliasing rules.
            std::memcpy(&word, text.data() + i, 8);
            // The XOR turns each backslash byte into zero, so the search for a backslash becomes a
            // search for a zero byte.
            const std::uint64_t backslashes = word ^ (ones * static_cast<unsigned char>('\\'));
            // A byte below 0x0E, or a backslash; the lowest flag is exact.
            const std::uint64_t found =
                ((word - ones * 0x0E) & ~word & highs) | ((backslashes - ones) & ~backslashes & highs);
            // Each flag is the top bit of its byte. In `ab\cdefg` the backslash at index 2 sets
            // bit 23, and 23 >> 3 gives 2 again.
            if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found) >> 3);
            i += 8;
        }
    }
    while (i < n && static_cast<unsigned char>(text[i]) >= 0x0E && text[i] != '\\') ++i;
    return i;
}

using EscapeTable = std::array<char, 256>;
// Maps a byte to the letter written after the backslash; zero means that the byte has no letter.
// Indexes must be cast to unsigned char, since a plain char may be negative.
constexpr EscapeTable escapeLetters = [] {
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

// Escapes `value` for a block whose delimiter is `delimiter`: a delimiter that has no letter of
// its own is written with a backslash before it.
void appendEscaped(std::string_view value, std::string& out, char delimiter = '\t') {
    // `findEscapeCandidate` does not look for the delimiter, so it serves only when the delimiter,
    // like the tab, has a letter in the table. For a comma each byte is tested instead, and `a,b`
    // becomes `a\,b`.
    if (escapeLetters[static_cast<unsigned char>(delimiter)] == 0) {
        for (const char c : value) {
            const char letter = escapeLetters[static_cast<unsigned char>(c)];
            if (letter != 0 || c == delimiter) out.push_back('\\');
            out.push_back(letter != 0 ? letter : c);
        }
        return;
    }
    std::size_t run = 0;
    for (std::size_t i = findEscapeCandidate(value, 0); i < value.size(); i = findEscapeCandidate(value, i + 1)) {
        const char letter = escapeLetters[static_cast<unsigned char>(value[i])];
        // The scan also stops at control characters without a letter, such as byte 0x01; these
        // stay in the current run unescaped.
        if (letter == 0) continue;
        out.append(value.data() + run, i - run);
        out.push_back('\\');
        out.push_back(letter);
        run = i + 1;
    }
    out.append(value.data() + run, value.size() - run);
}

// The next delimiter at or after `from` (a field's start) that no backslash escapes.
inline std::size_t nextDelimiter(std::string_view text, std::size_t from, char delimiter) noexcept {
    // An odd number of backslashes right before a delimiter escapes it, an even number is escaped
    // backslashes only. With a comma, `x\,y,z` gives 4 because the comma at 2 has one backslash,
    // while `x\\,y` gives 3. The count stops at `from`, so `from` must be a field's start and not
    // a point inside one. A result equal to the text's size means that this field is the last.
    std::size_t i = findByte(text, from, delimiter);
    while (i < text.size() && i > from && text[i - 1] == '\\') {
        std::size_t backslashes = 0;
        for (std::size_t k = i; k > from && text[k - 1] == '\\'; --k) ++backslashes;
        if (backslashes % 2 == 0) break;
        i = findByte(text, i + 1, delimiter);
    }
    return i;
}

// The line without its LF or CR LF, and that terminator.
inline std::string_view splitTerminator(std::string_view lineData, std::string_view& terminator) noexcept {
    // Both results are views into the caller's line. A CR without an LF after it is not a
    // terminator and stays in the content.
    terminator = {};
    if (!lineData.empty() && lineData.back() == '\n') {
        const std::size_t length = lineData.size() > 1 && lineData[lineData.size() - 2] == '\r' ? 2 : 1;
        terminator = lineData.substr(lineData.size() - length);
        lineData.remove_suffix(length);
    }
    return lineData;
}

}  // namespace

std::size_t findDelimiter(std::string_view text, std::size_t from, char delimiter) noexcept {
    return nextDelimiter(text, from, delimiter);
}

namespace {

// The number of `delimiter` bytes in `text`, noting whether a backslash stands right before one
// (only then may one be escaped). One pass, sixteen bytes at a time where the processor allows;
// the last partial block is read from a padded copy.
std::size_t countDelimiters(std::string_view text, char delimiter, bool& backslashBeforeDelimiter) noexcept {
#if defined(__SSE2__)
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    const __m128i backslashes = _mm_set1_epi8('\\');
    __m128i counters = _mm_setzero_si128();  // per byte; a line of 4 KiB could not overflow them
    std::size_t count = 0;
    unsigned escaped = 0;
    unsigned backslashAtEnd = 0;
    // The sum of absolute differences from zero adds up the bytes of each half into a 64-bit
    // number; the two halves are then added together.
    const auto sum = [](__m128i perByte) {
        const __m128i sums = _mm_sad_epu8(perByte, _mm_setzero_si128());
        return static_cast<std::size_t>(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    const auto scan = [&](const char* block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i isDelimiter = _mm_cmpeq_epi8(bytes, delimiters);
        const auto backslashMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslashes)));
        // Shifting by one puts each backslash bit over the byte that follows it, and
        // `backslashAtEnd` fills bit 0 with the last byte of the block before. So a backslash at
        // index 15 is matched with a delimiter at index 16.
        escaped |= static_cast<unsigned>(_mm_movemask_epi8(isDelimiter)) & ((backslashMask << 1) | backslashAtEnd);
        backslashAtEnd = backslashMask >> 15;
        // A match is a byte of all ones, that is -1, so subtracting it adds one to that byte's
        // counter.
        counters = _mm_sub_epi8(counters, isDelimiter);
    };
    std::size_t i = 0;
    for (std::size_t rounds = 0; i + 16 <= text.size(); i += 16) {
        scan(text.data() + i);
        // A byte counter holds at most 255, and each block adds at most one to it. Emptying after
        // 255 blocks leaves at most 254 when the loop ends, which leaves room for the partial
        // block.
        if (++rounds == 255) {
            count += sum(counters);
            counters = _mm_setzero_si128();
            rounds = 0;
        }
    }
    if (i < text.size()) {
        alignas(16) std::array<char, 16> padded;
        // The filler must be neither the delimiter nor a backslash, or bytes past the end of the
        // text would be counted.
        _mm_store_si128(reinterpret_cast<__m128i*>(padded.data()), _mm_set1_epi8(delimiter == 'x' ? 'y' : 'x'));
        std::memcpy(padded.data(), text.data() + i, text.size() - i);
        scan(padded.data());
    }
    backslashBeforeDelimiter = escaped != 0;
    return count + sum(counters);
#else
    std::size_t count = 0;
    backslashBeforeDelimiter = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != delimiter) continue;
        ++count;
        if (i > 0 && text[i - 1] == '\\') backslashBeforeDelimiter = true;
    }
    return count;
#endif
}


// One ruled field; returns 1 when its value changed.
std::int64_t processField(std::string_view field, const CopyOptions& options, const ColumnRule& rule,
                          const DeterministicScrubber& scrubber, std::string& out) {
    // Compared before unescaping: if the NULL string is `\N`, the field `\\N` is not NULL but the
    // text `\N`.
    if (field == options.nullString) {
        if (rule.preserveNull) {
            out.append(field);
            return 0;
        }
        // A NULL that stays NULL is no change; a NULL that became text is.
        const std::optional<std::string> result = scrubber.scrub(std::nullopt, rule);
        if (!result) {
            out.append(field);
            return 0;
        }
        appendEscaped(*result, out, options.delimiter);
        return 1;
    }
    // Most fields are ASCII and need no decoding at all.
    std::optional<utf8::ValidText> decoded;
    if (!utf8::isAscii(field)) decoded.emplace(field);
    std::string unescaped;
    // `value` views the field, `decoded` or `unescaped` in turn, so both locals have to stay alive
    // until the last comparison.
    std::string_view value = decoded ? decoded->view() : field;
    if (value.find('\\') != std::string_view::npos) {
        appendUnescaped(value, unescaped, options.delimiter);
        value = unescaped;
    }
    const std::optional<std::string> result = scrubber.scrub(value, rule);
    // The field held text, so becoming NULL counts as a change. The NULL string is written raw,
    // since escaping would alter a backslash in it.
    if (!result) {
        out.append(options.nullString);
        return 1;
    }
    if (*result == value) {
        // Left as it was: the field keeps its own bytes and escapes.
        out.append(field);
        return 0;
    }
    appendEscaped(*result, out, options.delimiter);
    return 1;
}

// Built at the first call and then shared, so callers can hold the reference without a copy.
const CopyOptions& defaultTextOptions() {
    static const CopyOptions options;
    return options;
}

}  // namespace

bool isCopyTerminator(std::string_view lineData) noexcept {
    // The whole line has to match: `\.` followed by anything but a line ending is data.
    return lineData == "\\." || lineData == "\\.\n" || lineData == "\\.\r\n";
}

std::size_t countCopyTextFields(std::string_view lineData, char delimiter) noexcept {
    std::string_view terminator;
    const std::string_view content = splitTerminator(lineData, terminator);
    bool mayBeEscaped = false;
    const std::size_t delimiters = countDelimiters(content, delimiter, mayBeEscaped);
    // With no backslash before a delimiter every delimiter separates fields, so an empty line has
    // one field. Otherwise the walk below decides: `a\,b,c` has two commas but two fields, not
    // three.
    if (!mayBeEscaped) return 1 + delimiters;
    std::size_t count = 1;
    for (std::size_t i = nextDelimiter(content, 0, delimiter); i < content.size();
         i = nextDelimiter(content, i + 1, delimiter)) {
        ++count;
    }
    return count;
}

// Absent entries are NULLs. The number of fields is whatever the line holds; it is not checked
// here.
std::vector<OptionalText> parseCopyTextRow(std::string_view lineData, const CopyOptions& options) {
    if (lineData.ends_with("\r\n")) {
        lineData.remove_suffix(2);
    } else if (lineData.ends_with('\n') || lineData.ends_with('\r')) {
        lineData.remove_suffix(1);
    }
    std::vector<OptionalText> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = nextDelimiter(lineData, start, options.delimiter);
        const std::string_view field = lineData.substr(start, end - start);
        if (field == options.nullString) {
            fields.emplace_back();
        } else {
            const utf8::ValidText decoded(field);
            // The string is created inside the vector and filled there, which saves building and
            // moving a temporary.
            std::string& value = fields.emplace_back(std::in_place).value();
            appendUnescaped(decoded.view(), value, options.delimiter);
        }
        // Tested after the field is stored, so a line that ends in a delimiter still gets its
        // last, empty field.
        if (end == lineData.size()) break;
        start = end + 1;
    }
    return fields;
}

std::vector<OptionalText> parseCopyRow(std::string_view lineData, std::size_t expectedColumns) {
    std::vector<OptionalText> fields;
    // `expectedColumns` only sizes the reservation; a row with more or fewer fields comes back as
    // it is.
    fields.reserve(expectedColumns);
    for (OptionalText& field : parseCopyTextRow(lineData, defaultTextOptions())) fields.push_back(std::move(field));
    return fields;
}

std::string unescapeCopyField(std::string_view field) {
    std::string out;
    // Each escape shrinks two bytes to one, so the result cannot outgrow this reservation.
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

CopyRecordScrub scrubCopyTextLine(std::string_view lineData, const CopyOptions& options,
                                  std::span<const ColumnRule* const> columnRules, const DeterministicScrubber& scrubber,
                                  std::string& out) {
    std::string_view terminator;
    const std::string_view content = splitTerminator(lineData, terminator);
    // Fields past the last ruled one are copied in one piece.
    std::size_t ruledPositions = columnRules.size();
    while (ruledPositions > 0 && columnRules[ruledPositions - 1] == nullptr) --ruledPositions;

    // The 32 spare bytes give replacements some room to be longer. Growing to at least twice the
    // capacity matters when many lines go to one buffer, as reserving the exact size each time
    // could reallocate for every line.
    const std::size_t needed = out.size() + lineData.size() + 32;
    if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));

    const char delimiter = options.delimiter;
    CopyRecordScrub result;
    std::size_t start = 0;
    for (std::size_t position = 0; position < ruledPositions; ++position) {
        const std::size_t end = nextDelimiter(content, start, delimiter);
        const std::string_view field = content.substr(start, end - start);
        ++result.fieldCount;
        if (const ColumnRule* rule = columnRules[position]) {
            result.changedCells += processField(field, options, *rule, scrubber, out);
        } else {
            out.append(field);
        }
        // The line ended before the last ruled column. The shorter count is returned, so the
        // caller can see the mismatch.
        if (end == content.size()) {
            out.append(terminator);
            return result;
        }
        out.push_back(delimiter);
        start = end + 1;
    }
    const std::string_view rest = content.substr(start);
    // With rules at positions 0 and 2 of a five-field line, the loop counts three fields and this
    // adds the remaining two. A line without rules reaches this point whole, with `start` at 0.
    result.fieldCount += countCopyTextFields(rest, delimiter);
    out.append(rest);
    out.append(terminator);
    return result;
}

std::int64_t scrubCopyLine(std::string_view lineData, std::span<const ColumnRule* const> columnRules,
                           const DeterministicScrubber& scrubber, std::string& out) {
    return scrubCopyTextLine(lineData, defaultTextOptions(), columnRules, scrubber, out).changedCells;
}

}  // namespace veilbrook::PostgresStreamEngine
