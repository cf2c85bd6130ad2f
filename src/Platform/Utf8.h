#pragma once

// UTF-8 decoding on raw bytes. Input text from dumps may hold any bytes; everything that is
// decoded treats an invalid sequence as U+FFFD, one replacement per maximal invalid subpart.

#include <cstddef>
#include <string>
#include <string_view>

namespace veilbrook::utf8 {

inline constexpr char32_t replacementCharacter = 0xFFFD;

bool isAscii(std::string_view text) noexcept;
bool isValid(std::string_view text) noexcept;

// Decodes the scalar at `pos` and advances `pos` past it (by at least one byte).
char32_t decodeNext(std::string_view text, std::size_t& pos) noexcept;

// Decodes the scalar that ends just before `end` and moves `end` to its first byte.
char32_t decodePrevious(std::string_view text, std::size_t& end) noexcept;

void append(std::string& out, char32_t scalar);

// The text with every invalid sequence replaced by U+FFFD; valid text comes back unchanged.
std::string sanitized(std::string_view text);

// Holds either a view of already valid text or a sanitized copy, without copying valid input.
class ValidText {
public:
    explicit ValidText(std::string_view text) {
        if (isValid(text)) {
            view_ = text;
        } else {
            owned_ = sanitized(text);
            view_ = owned_;
        }
    }
    ValidText(const ValidText&) = delete;
    ValidText& operator=(const ValidText&) = delete;

    std::string_view view() const noexcept { return view_; }

private:
    std::string owned_;
    std::string_view view_;
};

}  // namespace veilbrook::utf8
