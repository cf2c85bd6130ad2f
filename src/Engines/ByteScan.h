#pragma once

// The one byte search the readers share: memchr is vectorised by the C library, and inline here
// so that the hot loops calling it pay no call.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace veilbrook {

// Where `byte` next occurs in text[from, end), or the text's size.
inline std::size_t findByte(std::string_view text, std::size_t from, char byte) noexcept {
    if (from >= text.size()) return text.size();
    const void* found = std::memchr(text.data() + from, byte, text.size() - from);
    return found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

}  // namespace veilbrook
