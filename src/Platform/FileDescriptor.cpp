/*
 * Wraps the POSIX open, read, write and close calls around one owned descriptor, where -1 means
 * that none is held. Opening goes through a helper that turns failure into an exception; moves
 * hand the number over and leave -1 behind, so a single object closes it. The destructor drops any
 * close error, so a caller that must know about it calls close() first.
 */
#include "Platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace veilbrook {

namespace {

// Reads errno, so it has to run before another call can overwrite it.
std::error_code lastError() { return {errno, std::system_category()}; }

FileDescriptor openPath(const std::filesystem::path& path, int flags, const char* what) {
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw std::filesystem::filesystem_error(what, path, lastError());
    }
    return FileDescriptor(fd);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor FileDescriptor::openForReading(const std::filesystem::path& path) {
    return openPath(path, O_RDONLY, "cannot open file for reading");
}

std::size_t FileDescriptor::readSome(char* into, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd_, into, count);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw std::system_error(lastError(), "read failed");
        }
    }
}

std::size_t FileDescriptor::writeSome(const char* from, std::size_t count) {
    for (;;) {
        // May take less than asked: when 60 of 100 bytes are written, the caller must pass the
        // other 40 again.
        const ssize_t n = ::write(fd_, from, count);
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            // Only possible for a zero count on regular files; never loop on it.
            throw std::system_error(std::make_error_code(std::errc::io_error), "write made no progress");
        }
        if (errno != EINTR) {
            throw std::system_error(lastError(), "write failed");
        }
    }
}

void FileDescriptor::close() {
    if (fd_ < 0) {
        return;
    }
    // Cleared before closing, so that after a throw below the destructor does not close the same
    // number again.
    const int fd = std::exchange(fd_, -1);
    // On Linux the descriptor is gone even when close reports EINTR; retrying could close a
    // descriptor another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) {
        throw std::system_error(lastError(), "close failed");
    }
}

}  // namespace veilbrook
