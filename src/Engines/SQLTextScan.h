#pragma once

// Byte-level helpers shared by the INSERT parser and the statement gatherer. Every delimiter
// they look for is ASCII, and UTF-8 continuation bytes never equal one.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Engines/ByteScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veilbrook::sqlscan {

constexpr char toUpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` starts with `upperWord` in any letter case.
constexpr bool startsWithNoCase(std::string_view text, std::string_view upperWord) noexcept {
    if (text.size() < upperWord.size()) return false;
    for (std::size_t i = 0; i < upperWord.size(); ++i) {
        if (toUpperAscii(text[i]) != upperWord[i]) return false;
    }
    return true;
}

// The bytes of a word: letters, digits, _, $ and every byte of a multi-byte character.
inline constexpr std::array<bool, 256> identifierBytes = [] {
    std::array<bool, 256> bytes{};
    for (int byte = 0; byte < 256; ++byte) {
        bytes[static_cast<std::size_t>(byte)] = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                                (byte >= '0' && byte <= '9') || byte == '_' || byte == '$' ||
                                                byte >= 0x80;
    }
    return bytes;
}();

// Part of a word, so an E right after it is no escape-string prefix. One lookup per byte: names
// are read several times per statement.
constexpr bool isIdentifierByte(char c) noexcept { return identifierBytes[static_cast<unsigned char>(c)]; }

// Index of the first single quote (or backslash, when backslashes escape) at or after `i`, or
// the text's size. Eight bytes at a time: quoted contents make up most of a dump.
inline std::size_t findQuoteEnd(std::string_view text, std::size_t i, bool backslashEscapes) noexcept {
    const std::size_t n = text.size();
    if (i >= n) return n;
    if (!backslashEscapes) return findByte(text, i, '\'');
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            const std::uint64_t quotes = word ^ (ones * static_cast<unsigned char>('\''));
            const std::uint64_t backslashes = word ^ (ones * static_cast<unsigned char>('\\'));
            // The lowest flagged byte is exact; flags above it may be spurious but are never read.
            const std::uint64_t found =
                ((quotes - ones) & ~quotes & highs) | ((backslashes - ones) & ~backslashes & highs);
            if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found) >> 3);
            i += 8;
        }
    }
    while (i < n && text[i] != '\'' && text[i] != '\\') ++i;
    return i;
}

#if defined(__SSE2__)
// A bit per byte of window[0, 64) that is one of `Bytes`, lowest bit first, sixteen bytes per compare.
template <char... Bytes>
inline std::uint64_t fullWindowMask(const char* window) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t block = 0; block < 4; ++block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * block));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)))), ...);
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * block);
    }
    return mask;
}

// The same for the `count` (< 64) bytes at `tail`, read from a zero-padded copy so that nothing
// past them is read. Kept out of line: it costs the full windows' path a stack frame.
template <char... Bytes>
[[gnu::noinline]] std::uint64_t lastWindowMask(const char* tail, std::size_t count) noexcept {
    alignas(16) std::array<char, 64> padded{};
    std::memcpy(padded.data(), tail, count);
    return fullWindowMask<Bytes...>(padded.data()) & ((std::uint64_t{1} << count) - 1);
}
#endif

// A bit per byte of text[from, from + 64) that is one of `Bytes`, lowest bit first; bits past the
// text's end stay clear.
template <char... Bytes>
inline std::uint64_t byteSetMask(std::string_view text, std::size_t from) noexcept {
    const std::size_t n = text.size();
#if defined(__SSE2__)
    if (from + 64 <= n) return fullWindowMask<Bytes...>(text.data() + from);
    return from < n ? lastWindowMask<Bytes...>(text.data() + from, n - from) : 0;
#else
    std::uint64_t mask = 0;
    const std::size_t end = std::min(n, from + 64);
    for (std::size_t i = from; i < end; ++i) {
        const char c = text[i];
        if (((c == Bytes) || ...)) mask |= std::uint64_t{1} << (i - from);
    }
    return mask;
#endif
}

// Each bit set where an odd number of the bits of `bits` are set at or below it: over a window's
// quote bits, the bytes from an opening quote up to its closing one.
constexpr std::uint64_t prefixParity(std::uint64_t bits) noexcept {
    for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
}

// Walks the bytes a `Window` picks in a text, 64 bytes per window: a scan that stops every few
// bytes pays one window per 64 bytes instead of a test per byte. `Window::bits(text, base)` gives
// a bit per picked byte of text[base, base + 64), for windows in order, carrying what it needs
// from one to the next; `Window::restart()` drops that when the walk jumps ahead.
template <typename Window>
class WindowCursor {
public:
    WindowCursor(std::string_view text, std::size_t from) noexcept : text_(text) { load(from); }

    // The first picked byte at or after the position, or the text's size.
    std::size_t next() noexcept {
        while (mask_ == 0) {
            if (base_ + 64 >= text_.size()) return text_.size();
            base_ += 64;
            mask_ = window_.bits(text_, base_);
        }
        return base_ + static_cast<std::size_t>(std::countr_zero(mask_));
    }

    // Moves the position forward to `pos`.
    void skipTo(std::size_t pos) noexcept {
        if (pos >= base_ + 64) {
            load(pos);
        } else if (pos > base_) {
            mask_ &= ~std::uint64_t{0} << (pos - base_);
        }
    }

private:
    void load(std::size_t from) noexcept {
        base_ = from;
        window_.restart();
        mask_ = from < text_.size() ? window_.bits(text_, from) : 0;
    }

    std::string_view text_;
    Window window_;
    std::size_t base_ = 0;
    std::uint64_t mask_ = 0;
};

template <char... Bytes>
struct ByteSetWindow {
    void restart() noexcept {}
    std::uint64_t bits(std::string_view text, std::size_t base) const noexcept { return byteSetMask<Bytes...>(text, base); }
};

// Walks the bytes of `Bytes` in a text.
template <char... Bytes>
using ByteSetCursor = WindowCursor<ByteSetWindow<Bytes...>>;

}  // namespace veilbrook::sqlscan
