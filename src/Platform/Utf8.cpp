/*
 * Checks, decodes, encodes and repairs UTF-8. scanSequence is the one place that decides what is
 * well formed: isValid, decodeNext and sanitized move forward by the length it reports, and
 * decodePrevious finds a likely start and then decodes forward from there. The scanner always
 * reports at least one byte, valid or not, so those loops always make progress. The decoders read
 * a byte before any bounds check, so callers must have at least one byte left in the direction
 * they go.
 */
#include "Platform/Utf8.h"

#include <cstdint>
#include <cstring>

namespace veilbrook::utf8 {

namespace {

// `char` may be signed; without the cast, bytes from 0x80 up could turn negative and fail the
// range comparisons.
inline unsigned char byteAt(std::string_view text, std::size_t i) noexcept {
    return static_cast<unsigned char>(text[i]);
}

inline bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Length of the valid sequence at `pos`, or 0 and the length of its maximal invalid subpart.
struct SequenceScan {
    // Exactly one of the two lengths is non-zero in a returned scan, so testing validLength is
    // enough to tell the cases apart.
    std::size_t validLength = 0;
    std::size_t invalidLength = 0;
    char32_t scalar = 0;
};

SequenceScan scanSequence(std::string_view text, std::size_t pos) noexcept {
    const unsigned char lead = byteAt(text, pos);
    if (lead < 0x80) {
        return {1, 0, lead};
    }
    std::size_t needed = 0;
    char32_t scalar = 0;
    // Only the second byte has a range that depends on the lead byte; later ones take the full
    // 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        scalar = lead & 0x0F;
        // E0 with a second byte below A0 would be an overlong form of a scalar under U+0800, and
        // ED above 9F would encode a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        scalar = lead & 0x07;
        // F0 below 90 would be overlong for a scalar under U+10000, and F4 above 8F would pass
        // U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF can't start a sequence, so each counts as
        // one invalid byte.
        return {0, 1, 0};
    }
    std::size_t i = 1;
    for (; i <= needed; ++i) {
        if (pos + i >= text.size()) {
            return {0, i, 0};
        }
        const unsigned char byte = byteAt(text, pos + i);
        const unsigned char lo = (i == 1) ? low : 0x80;
        const unsigned char hi = (i == 1) ? high : 0xBF;
        if (byte < lo || byte > hi) {
            // The offending byte is not counted, so scanning resumes on it: E2 82 41 reports two
            // invalid bytes and the 'A' survives.
            return {0, i, 0};
        }
        // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    return {needed + 1, 0, scalar};
}

}  // namespace

bool isAscii(std::string_view text) noexcept {
    std::size_t i = 0;
    // Eight bytes at a time: any high bit means non-ASCII.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < text.size(); ++i) {
        if (byteAt(text, i) >= 0x80) return false;
    }
    return true;
}

bool isValid(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Mostly ASCII: skip eight bytes at a time until a high bit shows up.
        while (pos + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            // The high bit is somewhere in the next eight bytes; the code below takes one
            // character, then the outer loop tries whole words again.
            if (word & 0x8080808080808080ULL) break;
            pos += 8;
        }
        if (pos >= text.size()) break;
        if (byteAt(text, pos) < 0x80) {
            ++pos;
            continue;
        }
        const SequenceScan scan = scanSequence(text, pos);
        if (scan.validLength == 0) return false;
        pos += scan.validLength;
    }
    return true;
}

char32_t decodeNext(std::string_view text, std::size_t& pos) noexcept {
    const SequenceScan scan = scanSequence(text, pos);
    if (scan.validLength == 0) {
        pos += scan.invalidLength;
        return replacementCharacter;
    }
    pos += scan.validLength;
    return scan.scalar;
}

char32_t decodePrevious(std::string_view text, std::size_t& end) noexcept {
    // Step back over at most three continuation bytes to a lead byte, then check that the
    // sequence starting there ends exactly at `end`.
    std::size_t start = end - 1;
    const std::size_t lowest = end >= 4 ? end - 4 : 0;
    while (start > lowest && isContinuation(byteAt(text, start))) {
        --start;
    }
    std::size_t pos = start;
    const char32_t scalar = decodeNext(text, pos);
    if (pos == end && scalar != replacementCharacter) {
        end = start;
        return scalar;
    }
    // Reached for a genuine U+FFFD and for a cut-off sequence ending here; both are taken as one
    // unit. E2 82 at the end of the text moves `end` back by two.
    if (pos == end) {
        end = start;
        return replacementCharacter;
    }
    // The sequence found does not end at `end`, so only the last byte is given up. In 41 80 the
    // scan lands on 'A', which ends one byte early, and the stray 80 becomes the replacement.
    end -= 1;
    return replacementCharacter;
}

void append(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string sanitized(std::string_view text) {
    std::string out;
    // A lone bad byte grows to the three bytes of U+FFFD, so the spare eight absorb four of them
    // before a reallocation.
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const SequenceScan scan = scanSequence(text, pos);
        if (scan.validLength > 0) {
            out.append(text.substr(pos, scan.validLength));
            pos += scan.validLength;
        } else {
            append(out, replacementCharacter);
            pos += scan.invalidLength;
        }
    }
    return out;
}

}  // namespace veilbrook::utf8
