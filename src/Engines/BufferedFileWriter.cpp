#include "Engines/BufferedFileWriter.h"

#include <stdexcept>

namespace veilbrook {

namespace {

// Room for one more line on top of a full buffer, so a typical write never regrows it.
constexpr std::size_t lineSlack = 16384;

}  // namespace

BufferedFileWriter::BufferedFileWriter(const std::filesystem::path& path, std::int64_t bufferSize)
    : flushThreshold_(bufferSize > 0 ? static_cast<std::size_t>(bufferSize)
                                     : throw std::invalid_argument("buffer size must be positive")),
      output_(path) {
    buffer_.reserve(flushThreshold_ + lineSlack);
}

// The partial file goes with the writer unless close() published it.
BufferedFileWriter::~BufferedFileWriter() = default;

void BufferedFileWriter::write(std::string_view bytes) {
    bytesWritten_ += static_cast<std::int64_t>(bytes.size());
    if (bytes.size() < flushThreshold_) {
        buffer_.append(bytes);
        if (buffer_.size() >= flushThreshold_) {
            flush();
        }
        return;
    }
    // A whole block (a parallel scrub's batch) goes straight to the file after the bytes buffered
    // before it: buffering it would only copy it once more. What the file refuses is kept, as a
    // failed flush keeps it.
    std::size_t written = 0;
    try {
        flush();
        writeAll(bytes, written);
    } catch (...) {
        buffer_.append(bytes.substr(written));
        throw;
    }
}

void BufferedFileWriter::flush() {
    if (buffer_.empty()) {
        return;
    }
    std::size_t written = 0;
    try {
        writeAll(buffer_, written);
    } catch (...) {
        // Bytes that did reach the file must not be written a second time by a later flush.
        buffer_.erase(0, written);
        throw;
    }
    buffer_.clear();
}

void BufferedFileWriter::writeAll(std::string_view bytes, std::size_t& written) {
    while (written < bytes.size()) {
        written += output_.descriptor().writeSome(bytes.data() + written, bytes.size() - written);
    }
}

void BufferedFileWriter::close() {
    flush();
    output_.publish();
}

void BufferedFileWriter::discard() noexcept {
    buffer_.clear();
    output_.discard();
}

}  // namespace veilbrook
