#pragma once

// Owns one POSIX file descriptor and closes it when released. Reads and writes retry after a
// signal interruption; every other failure becomes a std::system_error carrying errno.

#include <cstddef>
#include <filesystem>

namespace veilbrook {

class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor();

    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // Throws std::filesystem::filesystem_error naming the path when the file cannot be opened.
    // Outputs are written through AtomicOutputFile, never opened in place.
    static FileDescriptor openForReading(const std::filesystem::path& path);

    bool isOpen() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }

    // Up to `count` bytes into `into`; 0 only at the end of the file.
    std::size_t readSome(char* into, std::size_t count);
    // At least one of the `count` bytes (count > 0); a write that makes no progress is an error.
    std::size_t writeSome(const char* from, std::size_t count);

    // Closes now and reports a close error. The descriptor is released either way.
    void close();

private:
    int fd_ = -1;
};

}  // namespace veilbrook
