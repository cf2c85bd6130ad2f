#pragma once

// Cuts a file into batches of whole lines for the parallel batch pipeline: each batch holds at
// least the target size (the last one may hold less) and ends where the engine's lexer says a
// record ends, so a quoted CSV field, a gathered INSERT statement or a COPY row is never split
// between two batches.
//
// The file is read straight into the batch's own buffer and its lines are handed out as views
// into it, so every input byte is copied once, by the read itself. Only the bytes read past the
// cut are carried over to the next batch; the reads near the target are kept small for that.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "Engines/SizeCheckedFileReader.h"

namespace veilbrook {

// Gives back a batch buffer that a huge record grew far past `expectedBytes`, so one 100 MB line
// does not stay resident in every batch object it passed through.
inline void releaseIfGrownPast(std::string& buffer, std::size_t expectedBytes) {
    if (buffer.capacity() > 2 * expectedBytes) std::string().swap(buffer);
}

// Empties a batch's buffer for its next use with room for `expectedBytes`.
inline void resetBatchBuffer(std::string& buffer, std::size_t expectedBytes) {
    releaseIfGrownPast(buffer, expectedBytes);
    buffer.clear();
    buffer.reserve(expectedBytes);
}

class LineBatchReader {
public:
    // About a megabyte: large enough that handing a batch between threads costs nothing
    // measurable, small enough that many batches in flight stay within a few dozen megabytes.
    static constexpr std::size_t defaultBatchBytes = 1 << 20;

    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit LineBatchReader(const std::filesystem::path& path, std::size_t batchBytes = defaultBatchBytes);

    // Replaces `batch` with the next lines. `mayEndAfter(line)` sees every line in input order
    // (it may advance the engine's lexer state) and says whether a batch may end after it; the
    // batch ends at the first line past the target size where it may. False, with `batch`
    // empty, at the end of the input. A batch grows beyond the target as long as no record ends,
    // as the record itself would in a one-thread scrub.
    //
    // Each line is a view into `batch`, valid during the call it is handed to; while the batch
    // is being filled its size is not the end of the lines handed out (lineEnd() is). Throws
    // what SizeCheckedFileReader throws, and what `mayEndAfter` throws; `batch` then holds the
    // lines handed out, and the next call goes on after them.
    template <typename MayEndAfter>
    bool fill(std::string& batch, MayEndAfter&& mayEndAfter) {
        std::size_t filled = startBatch(batch);
        std::size_t handedOut = 0;
        std::size_t searchFrom = 0;
        try {
            for (;;) {
                const char* data = batch.data();
                const void* lf =
                    searchFrom < filled ? std::memchr(data + searchFrom, '\n', filled - searchFrom) : nullptr;
                if (lf == nullptr) {
                    searchFrom = filled;
                    const std::size_t before = filled;
                    filled = readMore(batch, filled);
                    if (filled > before) continue;
                    // The end of the input: the last line may come without its LF.
                    if (handedOut < filled) {
                        const std::size_t begin = handOut(handedOut, filled);
                        mayEndAfter(std::string_view(batch.data() + begin, filled - begin));
                    }
                    endBatch(batch, handedOut, filled);
                    return !batch.empty();
                }
                const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
                const std::size_t begin = handOut(handedOut, end);
                searchFrom = end;
                if (mayEndAfter(std::string_view(data + begin, end - begin)) && end >= batchBytes_) {
                    endBatch(batch, end, filled);
                    return true;
                }
            }
        } catch (...) {
            endBatch(batch, handedOut, filled);
            throw;
        }
    }

    // Every line ends a record.
    bool fill(std::string& batch) {
        return fill(batch, [](std::string_view) { return true; });
    }

    // Where `line`, handed out by fill(batch, …), ends in `batch`.
    static std::size_t lineEnd(const std::string& batch, std::string_view line) noexcept {
        return static_cast<std::size_t>(line.data() - batch.data()) + line.size();
    }

    // The input bytes handed out so far: the position of the end of the last batch, or during a
    // fill the end of the last line handed out.
    std::int64_t bytesRead() const noexcept { return bytesRead_; }
    // The lines handed out so far: taken before a fill, one less than the number of the batch's
    // first line, which an error about a record names.
    std::int64_t linesRead() const noexcept { return linesRead_; }

private:
    // What a read asks for on the way to the target, and what it asks for at first once the
    // target is reached: there the bytes read past the cut are copied a second time.
    static constexpr std::size_t chunkBytes = 256 * 1024;
    static constexpr std::size_t tailBytes = 16 * 1024;
    // Room for the line that crosses the target, so the buffer does not grow on the way.
    static constexpr std::size_t lineAllowance = 64 * 1024;

    // Readies `batch` as the buffer the file is read into, the carried bytes at its start;
    // returns how many bytes it holds.
    std::size_t startBatch(std::string& batch);
    // Reads on after the `filled` bytes of `batch`, growing it when needed; returns the bytes it
    // then holds, as many as before at the end of the input.
    std::size_t readMore(std::string& batch, std::size_t filled);
    // Cuts `batch` after `end`, carrying what follows up to `filled` over to the next batch.
    void endBatch(std::string& batch, std::size_t end, std::size_t filled);

    // Counts the line [begin, end) as handed out, `begin` being the end of the one before.
    std::size_t handOut(std::size_t& handedOut, std::size_t end) noexcept {
        const std::size_t begin = handedOut;
        handedOut = end;
        ++linesRead_;
        bytesRead_ += static_cast<std::int64_t>(end - begin);
        return begin;
    }

    SizeCheckedFileReader file_;
    std::size_t batchBytes_;
    std::string carry_;
    std::int64_t bytesRead_ = 0;
    std::int64_t linesRead_ = 0;
};

}  // namespace veilbrook
