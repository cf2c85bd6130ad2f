/*
 * Gives the fuzz targets their shared plumbing: ending a run on a broken property, cutting
 * payloads, backing path-based engines with files and turning bits into a rule. The pieces cut
 * from a payload are views into the caller's bytes and must not outlive them. A target can keep
 * one file object across many inputs, because each assign replaces the earlier contents. Failed
 * system calls on the memory file throw std::system_error, while a failed property aborts the
 * process.
 */
#include "FuzzSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace veilbrook::fuzz {

void fail(std::string_view property, std::string_view detail) {
    // The precision bounds the print, since a string_view need not end in a zero byte.
    std::fprintf(stderr, "\n*** property violated: %.*s\n", static_cast<int>(property.size()), property.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "*** %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            // Reached even for an empty text or after a trailing separator, where start equals the
            // size and substr gives an empty piece. So "a,,b" cut at ',' gives "a", "" and "b",
            // and callers may take front() unchecked.
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        // Ending one past the LF keeps it in the line: "a\nb" gives "a\n" and "b". Joined, the
        // lines equal the text again; an empty text gives none.
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        result.push_back(text.substr(start, end - start));
        start = end;
    }
    return result;
}

MemoryFile::MemoryFile() : handle_(::memfd_create("veilbrook-fuzz", MFD_CLOEXEC)) {
    if (!handle_.isOpen()) {
        throw std::system_error(errno, std::system_category(), "memfd_create");
    }
    // The path names the open descriptor, so it works only while handle_ stays open.
    path_ = std::filesystem::path("/proc/self/fd") / std::to_string(handle_.get());
}

void MemoryFile::assign(std::string_view bytes) {
    // Emptied first, or a shorter input would keep the tail of a longer one before it.
    if (::ftruncate(handle_.get(), 0) != 0) {
        throw std::system_error(errno, std::system_category(), "ftruncate");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may take fewer bytes than offered, so the loop resumes at done.
        const ssize_t n = ::pwrite(handle_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            throw std::system_error(errno, std::system_category(), "pwrite");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string MemoryFile::contents() const {
    std::string bytes;
    char block[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(handle_.get(), block, sizeof block, offset);
        if (n < 0) {
            throw std::system_error(errno, std::system_category(), "pread");
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(block, static_cast<std::size_t>(n));
        offset += n;
    }
}

PublishedFile::PublishedFile() {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    // The process id separates parallel processes, the address separates objects alive together in
    // one process.
    folder_ = base / ("veilbrook-fuzz-" + std::to_string(::getpid()) + "-" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder_);
    path_ = folder_ / "output";
}

PublishedFile::~PublishedFile() {
    // The error_code overload reports failure without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void PublishedFile::assign(std::string_view bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::system_error(errno, std::system_category(), "write " + path_.string());
}

std::string PublishedFile::contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ColumnRule ruleFromBits(std::uint8_t bits, std::string columnName) {
    static constexpr ScrubStrategy strategies[] = {
        ScrubStrategy::jsonbPathScrub, ScrubStrategy::constantRedact, ScrubStrategy::nullify,
        ScrubStrategy::hmacHash,       ScrubStrategy::deterministicEmail, ScrubStrategy::dateShift,
        ScrubStrategy::fullName,       ScrubStrategy::phone};
    ColumnRule rule;
    rule.columnName = std::move(columnName);
    // Three bits index the eight entries, and bits above bit 3 are ignored. For example, 0x0A
    // picks entry 2, nullify, and its set bit 3 turns preserveNull off.
    rule.strategy = strategies[bits & 7];
    rule.preserveNull = (bits & 8) == 0;
    rule.isEnabled = true;
    return rule;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal one cannot be mistaken for the start of an
        // escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out.push_back(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

}  // namespace veilbrook::fuzz
