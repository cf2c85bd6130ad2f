#pragma once

// Collects output bytes and writes them in large sequential blocks to a partial file beside the
// output, which close() publishes under the output's name. Released without a successful
// close(), the writer removes its partial file: a scrub that stops with an error or is
// cancelled leaves an existing output as it was and never a half-written one in its place.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/AtomicOutputFile.h"

namespace veilbrook {

class BufferedFileWriter {
public:
    // What every text engine passes: 256 KiB.
    static constexpr std::int64_t defaultFlushThreshold = 262144;

    // Creates the partial file for `path`; `bufferSize` is the flush threshold. Nothing at `path`
    // changes before close(). Throws std::filesystem::filesystem_error when the partial file
    // cannot be created.
    BufferedFileWriter(const std::filesystem::path& path, std::int64_t bufferSize);
    ~BufferedFileWriter();

    BufferedFileWriter(const BufferedFileWriter&) = delete;
    BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

    // Accepts the bytes and flushes once the threshold is reached; throws the flush's error. A
    // block of at least the threshold is written at once, after the bytes buffered before it.
    void write(std::string_view bytes);
    // Writes every buffered byte; throws std::system_error when the file refuses them.
    void flush();
    // Flushes, syncs and publishes the file under its name. When the flush fails the file stays
    // open and the error propagates; nothing is published.
    void close();
    // Drops the buffered bytes and removes the partial file; the output's name is not touched.
    void discard() noexcept;

    // Bytes accepted by write(), whether or not they have reached the disk.
    std::int64_t bytesWritten() const noexcept { return bytesWritten_; }

private:
    // Writes `bytes` from `written` on, counting in `written` what the file took before an error.
    void writeAll(std::string_view bytes, std::size_t& written);

    // Checked before the partial file is created.
    std::size_t flushThreshold_;
    AtomicOutputFile output_;
    std::string buffer_;
    std::int64_t bytesWritten_ = 0;
};

}  // namespace veilbrook
