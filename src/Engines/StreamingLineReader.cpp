/*
 * Splits a file into lines over one growable buffer that is filled a chunk at a time. Bytes before
 * bufferOffset_ have been handed out, those from there to size_ are pending, and searchFrom_ lies
 * between the two. nextLine searches the pending part; when no LF is left and input remains, it
 * moves those bytes to the front and calls readChunk. Returned views point into this buffer, so a
 * later call that moves or replaces it ends their validity.
 */
#include "Engines/StreamingLineReader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace veilbrook {

// Members initialise in declaration order, so chunkSize_ is checked and set before the buffer is
// sized from it: 262144 gives 524288 bytes.
StreamingLineReader::StreamingLineReader(const std::filesystem::path& path, std::int64_t chunkSize)
    : file_(path),
      chunkSize_(chunkSize > 0 ? static_cast<std::size_t>(chunkSize)
                               : throw std::invalid_argument("chunk size must be positive")),
      buffer_(std::make_unique_for_overwrite<char[]>(2 * chunkSize_)),
      capacity_(2 * chunkSize_) {}

std::optional<std::string_view> StreamingLineReader::nextLine() {
    // The previous line may still be in use by the caller until this call, so the handed-out
    // prefix is dropped here rather than right after handing it out.
    if (bufferOffset_ >= chunkSize_) {
        dropHandedOutBytes();
    }
    for (;;) {
        if (searchFrom_ < size_) {
            const char* start = buffer_.get() + bufferOffset_;
            const void* lf = std::memchr(buffer_.get() + searchFrom_, '\n', size_ - searchFrom_);
            if (lf != nullptr) {
                const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
                bufferOffset_ += length;
                searchFrom_ = bufferOffset_;
                bytesRead_ += static_cast<std::int64_t>(length);
                return std::string_view(start, length);
            }
            searchFrom_ = size_;
        }
        if (isEOF_) {
            if (bufferOffset_ < size_) {
                const std::size_t length = size_ - bufferOffset_;
                const std::string_view rest(buffer_.get() + bufferOffset_, length);
                // Marking the unterminated tail as handed out makes the next call return nullopt.
                bufferOffset_ = size_;
                bytesRead_ += static_cast<std::int64_t>(length);
                return rest;
            }
            return std::nullopt;
        }
        // Moving the pending bytes first frees the handed-out space for the read. With chunk size
        // 4 and "ab\n" handed out of "ab\nc", "c" moves to index 0 and the read fills from index
        // 1.
        if (bufferOffset_ > 0) {
            dropHandedOutBytes();
        }
        readChunk();
    }
}

std::string_view StreamingLineReader::bufferedLines() noexcept {
    if (bufferOffset_ >= chunkSize_) {
        dropHandedOutBytes();
    }
    if (searchFrom_ >= size_) {
        return {};
    }
    const char* start = buffer_.get() + bufferOffset_;
    const void* lastLF = ::memrchr(buffer_.get() + searchFrom_, '\n', size_ - searchFrom_);
    if (lastLF == nullptr) {
        return {};
    }
    return std::string_view(start, static_cast<std::size_t>(static_cast<const char*>(lastLF) - start) + 1);
}

void StreamingLineReader::skipBufferedLines(std::size_t bytes) noexcept {
    bufferOffset_ += bytes;
    // searchFrom_ must not fall behind bufferOffset_: nextLine could then find an LF before its
    // start, and the unsigned length would wrap.
    searchFrom_ = std::max(searchFrom_, bufferOffset_);
    bytesRead_ += static_cast<std::int64_t>(bytes);
}

void StreamingLineReader::dropHandedOutBytes() noexcept {
    const std::size_t remaining = size_ - bufferOffset_;
    if (remaining > 0) {
        std::memmove(buffer_.get(), buffer_.get() + bufferOffset_, remaining);
    }
    searchFrom_ -= bufferOffset_;
    size_ = remaining;
    bufferOffset_ = 0;
}

void StreamingLineReader::readChunk() {
    // With chunk size 4, capacity 8 and 5 pending bytes, only 3 are free, so the capacity becomes
    // max(16, 9) = 16.
    if (capacity_ - size_ < chunkSize_) {
        // Only a line longer than a chunk gets here: grow geometrically so it costs linear time.
        const std::size_t newCapacity = std::max(2 * capacity_, size_ + chunkSize_);
        auto grown = std::make_unique_for_overwrite<char[]>(newCapacity);
        std::memcpy(grown.get(), buffer_.get(), size_);
        buffer_ = std::move(grown);
        capacity_ = newCapacity;
    }
    const std::size_t count = file_.read(buffer_.get() + size_, chunkSize_);
    if (count == 0) {
        isEOF_ = true;
    } else {
        size_ += count;
    }
}

}  // namespace veilbrook
