#pragma once

// Hands out a file line by line as raw bytes: each line keeps its LF (and a CR before it);
// the last line of a file without a final LF comes without one. Nothing is decoded.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "Engines/SizeCheckedFileReader.h"

namespace veilbrook {

class StreamingLineReader {
public:
    // What every engine and the leak scan read per call: 256 KiB.
    static constexpr std::int64_t defaultChunkSize = 262144;

    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    StreamingLineReader(const std::filesystem::path& path, std::int64_t chunkSize);

    StreamingLineReader(const StreamingLineReader&) = delete;
    StreamingLineReader& operator=(const StreamingLineReader&) = delete;

    // The next line, a view into the reader's buffer that stays valid until the next call;
    // absent at the end of input and on every call after. Throws std::system_error when a
    // read fails, and VeilbrookError::unreadableFile when a regular file reaches its end at
    // another size than it had when it was opened (cut short or rewritten while being read),
    // so a damaged read never passes for a complete one.
    std::optional<std::string_view> nextLine();

    // The whole lines read ahead of the last line handed out, without handing them out: empty
    // when no whole line is buffered (nextLine then reads on). Valid until the next call. For a
    // reader that takes a run of lines at once, with skipBufferedLines.
    std::string_view bufferedLines() noexcept;
    // Hands out the first `bytes` of bufferedLines(), which must end a line there.
    void skipBufferedLines(std::size_t bytes) noexcept;

    // Total length of the lines handed out so far.
    std::int64_t bytesRead() const noexcept { return bytesRead_; }

private:
    void dropHandedOutBytes() noexcept;
    void readChunk();

    SizeCheckedFileReader file_;
    std::size_t chunkSize_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    std::size_t bufferOffset_ = 0;
    // Where the LF search resumes: the bytes between bufferOffset_ and here hold no LF, so a
    // line longer than a chunk is scanned once, not once per read.
    std::size_t searchFrom_ = 0;
    bool isEOF_ = false;
    std::int64_t bytesRead_ = 0;
};

}  // namespace veilbrook
