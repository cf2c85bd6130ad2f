/*
 * Takes the second field of the statm line, a page count, and scales it by the system's page size.
 * Unusable text, an unknown page size and a thrown read error all end in 0, which callers cannot
 * tell from a measured value.
 */
#include "Platform/ResidentMemory.h"

#include <array>
#include <charconv>
#include <exception>
#include <string_view>
#include <unistd.h>

#include "Platform/ByteUnits.h"
#include "Platform/FileDescriptor.h"

namespace veilbrook {

double residentMemoryMB() noexcept {
    try {
        // statm holds "size resident shared text lib data dt", all counted in pages.
        FileDescriptor statm = FileDescriptor::openForReading("/proc/self/statm");
        std::array<char, 256> text{};
        const std::size_t length = statm.readSome(text.data(), text.size());
        const std::string_view fields(text.data(), length);

        const std::size_t blank = fields.find(' ');
        if (blank == std::string_view::npos) {
            return 0;
        }
        unsigned long long residentPages = 0;
        const char* first = fields.data() + blank + 1;
        const char* last = fields.data() + fields.size();
        if (std::from_chars(first, last, residentPages).ec != std::errc{}) {
            return 0;
        }
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pageSize <= 0) {
            return 0;
        }
        // Converted to double first, so the product cannot overflow an integer: 2560 pages of 4096
        // bytes are 10485760 bytes, giving 10.0.
        return static_cast<double>(residentPages) * static_cast<double>(pageSize) / bytesPerMB;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace veilbrook
