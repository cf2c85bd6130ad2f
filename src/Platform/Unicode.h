#pragma once

// Unicode text operations the core needs: white space, the two trim forms, full lowercasing
// and grapheme-cluster counting. ASCII text takes fast paths; the rest goes through ICU.
// Inputs are expected to be valid UTF-8 (see utf8::ValidText); invalid bytes never crash.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veilbrook::unicode {

// The Unicode White_Space property (blanks, tabs, line breaks, NEL, LS, PS, NBSP, …).
bool isWhitespaceOrNewline(char32_t scalar) noexcept;

// Removes every white-space and line-break scalar from both ends.
std::string_view trimWhitespaceAndNewlines(std::string_view text) noexcept;

// Removes blanks, tabs, LF and CR from both ends one character at a time. A CR LF pair is one
// character of its own and stays, and so does a blank that carries a combining mark.
std::string_view trimBlanksTabsAndLineFeeds(std::string_view text) noexcept;

// Full Unicode lowercasing, independent of the user's locale.
std::string lowercased(std::string_view text);

// Byte length of the first `count` grapheme clusters, or nothing when the text has fewer.
std::optional<std::size_t> graphemePrefixLength(std::string_view text, std::size_t count);

}  // namespace veilbrook::unicode
