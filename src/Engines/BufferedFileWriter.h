#pragma once

// Collects output bytes and writes them to a brand-new file in large sequential blocks.
// Releasing the writer writes what is still buffered and closes the file, ignoring errors, so
// a scrub that stops with an error leaves as much of its partial output as the disk accepts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/FileDescriptor.h"

namespace veilbrook {

class BufferedFileWriter {
public:
    // What every text engine passes: 256 KiB.
    static constexpr std::int64_t defaultFlushThreshold = 262144;

    // Creates the file empty (replacing an existing one); `bufferSize` is the flush threshold.
    // Throws std::filesystem::filesystem_error when the file cannot be opened for writing.
    BufferedFileWriter(const std::filesystem::path& url, std::int64_t bufferSize);
    ~BufferedFileWriter();

    BufferedFileWriter(const BufferedFileWriter&) = delete;
    BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

    // Accepts the bytes and flushes once the threshold is reached; throws the flush's error. A
    // block of at least the threshold that meets an empty buffer is written at once.
    void write(std::string_view bytes);
    // Writes every buffered byte; throws std::system_error when the file refuses them.
    void flush();
    // Flushes, then closes. When the flush fails the file stays open and the error propagates.
    void close();

    // Bytes accepted by write(), whether or not they have reached the disk.
    std::int64_t bytesWritten() const noexcept { return bytesWritten_; }

private:
    // Writes `bytes` from `written` on, counting in `written` what the file took before an error.
    void writeAll(std::string_view bytes, std::size_t& written);

    FileDescriptor handle_;
    std::string buffer_;
    std::size_t flushThreshold_;
    std::int64_t bytesWritten_ = 0;
};

}  // namespace veilbrook
