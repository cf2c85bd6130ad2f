#pragma once

// Byte-level helpers shared by the INSERT parser and the statement gatherer. Every delimiter
// they look for is ASCII, and UTF-8 continuation bytes never equal one.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Engines/ByteScan.h"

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

// Part of a word, so an E right after it is no escape-string prefix.
constexpr bool isIdentifierByte(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '_' ||
           byte == '$' || byte >= 0x80;
}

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

}  // namespace veilbrook::sqlscan
