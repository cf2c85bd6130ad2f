/*
 * Classifies and trims white space, lowercases text and measures grapheme prefixes, all on UTF-8
 * bytes. Both trims return views into the caller's buffer, so a result is usable only while that
 * buffer lives. One trim decodes a scalar at a time from each end; the other compares bytes and
 * asks ICU only about a blank followed by a non-ASCII byte. Lowercasing and prefix measuring
 * branch on utf8::isAscii first and pay for ICU objects and conversions only when that fails. If
 * ICU reports an error, lowercasing hands back the text with its case unchanged and prefix
 * measuring returns nothing.
 */
#include "Platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>
#include <vector>

#include "Platform/Utf8.h"

namespace veilbrook::unicode {

namespace {

// The range 0x09 to 0x0D takes in vertical tab and form feed along with tab, LF and CR.
inline bool isAsciiWhitespace(unsigned char byte) noexcept {
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

// Narrower than isAsciiWhitespace: CR counts, but vertical tab and form feed do not.
inline bool isBlankTabOrLineFeed(unsigned char byte) noexcept {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// A scalar that joins the character before it into one grapheme cluster.
bool extendsPreviousCharacter(char32_t scalar) noexcept {
    const auto kind = static_cast<UGraphemeClusterBreak>(
        u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK));
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

}  // namespace

bool isWhitespaceOrNewline(char32_t scalar) noexcept {
    if (scalar < 0x80) return isAsciiWhitespace(static_cast<unsigned char>(scalar));
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const char32_t scalar = utf8::decodeNext(text, next);
        if (!isWhitespaceOrNewline(scalar)) break;
        begin = next;
    }
    std::size_t end = text.size();
    // Stopping at `begin` means all-white text ends as an empty view, and it keeps `end` above
    // zero, which decodePrevious needs. Invalid bytes decode to U+FFFD, which is not white space,
    // so they end the trim on either side.
    while (end > begin) {
        std::size_t previous = end;
        const char32_t scalar = utf8::decodePrevious(text, previous);
        if (!isWhitespaceOrNewline(scalar)) break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

std::string_view trimBlanksTabsAndLineFeeds(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto byte = static_cast<unsigned char>(text[begin]);
        if (!isBlankTabOrLineFeed(byte)) break;
        // A CR counts as a lone character only if no LF follows. "\r\r\na" loses its first CR and
        // then stops, leaving "\r\na".
        if (byte == '\r' && begin + 1 < text.size() && text[begin + 1] == '\n') break;
        // Only a non-ASCII scalar can attach to the blank, so plain text never reaches ICU here.
        // For the bytes 20 CC 81 61 the mark U+0301 joins the blank and the trim stops before
        // both.
        if (byte == ' ' && begin + 1 < text.size() && static_cast<unsigned char>(text[begin + 1]) >= 0x80) {
            std::size_t next = begin + 1;
            if (extendsPreviousCharacter(utf8::decodeNext(text, next))) break;
        }
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto byte = static_cast<unsigned char>(text[end - 1]);
        if (!isBlankTabOrLineFeed(byte)) break;
        // Mirror of the CR LF check above; `end - 1 > begin` keeps the look-back inside the part
        // not yet trimmed. No mark check is needed at this end, because nothing follows the last
        // byte.
        if (byte == '\n' && end - 1 > begin && text[end - 2] == '\r') break;
        --end;
    }
    return text.substr(begin, end - begin);
}

std::string lowercased(std::string_view text) {
    if (utf8::isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Callers mostly pass text already known valid; copy only when something must be replaced.
    std::string replaced;
    std::string_view valid = text;
    if (!utf8::isValid(text)) {
        replaced = utf8::sanitized(text);
        // `valid` now points into `replaced`, which therefore has to stay alive and unmodified
        // until the function returns.
        valid = replaced;
    }
    // Reused per thread for cell-sized text, since the lowercasing runs once per non-ASCII cell;
    // a huge value gets buffers of its own so a thread never keeps that much memory afterwards.
    constexpr std::size_t reusedBufferLimit = 4096;
    thread_local std::vector<UChar> reusedUtf16;
    thread_local std::vector<UChar> reusedLower;
    std::vector<UChar> ownUtf16;
    std::vector<UChar> ownLower;
    const bool reuse = valid.size() <= reusedBufferLimit;
    std::vector<UChar>& utf16 = reuse ? reusedUtf16 : ownUtf16;
    std::vector<UChar>& lower = reuse ? reusedLower : ownLower;
    // UTF-16 never needs more units than UTF-8 has bytes: sequences of one to three bytes give one
    // unit and four bytes give two. The extra slot leaves room for the terminator.
    utf16.resize(valid.size() + 1);
    int32_t utf16Length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16Length, valid.data(),
                         static_cast<int32_t>(valid.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(valid);

    // Lowercasing may lengthen the text (İ becomes i + combining dot); retry once with the size ICU asks for.
    lower.resize(static_cast<std::size_t>(utf16Length) + 16);
    status = U_ZERO_ERROR;
    int32_t lowerLength = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(),
                                       utf16Length, "", &status);
    // On overflow ICU still returns the full length. Twenty İ are 20 units, so the first buffer
    // holds 36, but the result needs 40; the second call gets 41.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        lower.resize(static_cast<std::size_t>(lowerLength) + 1);
        // ICU calls do nothing when handed a failure status, so it must be cleared before the
        // retry.
        status = U_ZERO_ERROR;
        lowerLength = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), utf16Length,
                                   "", &status);
    }
    if (U_FAILURE(status)) return std::string(valid);

    // One UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair becomes four for its
    // two units, so this size always suffices; the surplus is cut off below.
    std::string out(static_cast<std::size_t>(lowerLength) * 3 + 1, '\0');
    int32_t outLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &outLength, lower.data(), lowerLength, 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status)) return std::string(valid);
    out.resize(static_cast<std::size_t>(outLength));
    return out;
}

std::optional<std::size_t> graphemePrefixLength(std::string_view text, std::size_t count) {
    if (count == 0) return 0;
    // ASCII: every byte is a character except that CR LF is one.
    if (utf8::isAscii(text)) {
        std::size_t pos = 0;
        for (std::size_t seen = 0; seen < count; ++seen) {
            if (pos >= text.size()) return std::nullopt;
            // For "a\r\nb" and a count of 2, `pos` goes 0, 1, 3, so the prefix is "a\r\n".
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        }
        return pos;
    }
    const std::string valid = utf8::sanitized(text);
    if (valid.size() != text.size()) return std::nullopt;  // not valid UTF-8: callers sanitize first
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the bytes of `text` in place, without a copy.
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    if (U_FAILURE(status)) return std::nullopt;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::nullopt;
    breaks->setText(utext.get(), status);
    if (U_FAILURE(status)) return std::nullopt;
    // first() is offset 0 and each next() moves to the end of one more cluster. For the bytes 65
    // CC 81 78, a count of 1 gives 3, 2 gives 4, and 3 runs into DONE.
    int32_t boundary = breaks->first();
    for (std::size_t seen = 0; seen < count; ++seen) {
        boundary = breaks->next();
        if (boundary == icu::BreakIterator::DONE) return std::nullopt;
    }
    // UTF-8 UText indices are byte offsets.
    return static_cast<std::size_t>(boundary);
}

}  // namespace veilbrook::unicode
