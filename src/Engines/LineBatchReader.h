#pragma once

// Cuts a file into batches of whole lines for the parallel batch pipeline: each batch holds at
// least the target size (the last one may hold less) and ends where the engine's lexer says a
// record ends, so a quoted CSV field, a gathered INSERT statement or a COPY row is never split
// between two batches.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Engines/StreamingLineReader.h"

namespace veilbrook {

// Empties a batch's buffer for its next use with room for `expectedBytes`. A buffer that a huge
// record grew far past that is given back first, so one 100 MB line does not stay resident in
// every batch object it passed through.
inline void resetBatchBuffer(std::string& buffer, std::size_t expectedBytes) {
    if (buffer.capacity() > 2 * expectedBytes) {
        std::string().swap(buffer);
    } else {
        buffer.clear();
    }
    buffer.reserve(expectedBytes);
}

class LineBatchReader {
public:
    // About a megabyte: large enough that handing a batch between threads costs nothing
    // measurable, small enough that many batches in flight stay within a few dozen megabytes.
    static constexpr std::size_t defaultBatchBytes = 1 << 20;

    // Throws what StreamingLineReader throws when the file cannot be opened.
    explicit LineBatchReader(const std::filesystem::path& path, std::size_t batchBytes = defaultBatchBytes);

    // Replaces `batch` with the next lines. `mayEndAfter(line)` sees every line in input order
    // (it may advance the engine's lexer state) and says whether a batch may end after it; the
    // batch ends at the first line past the target size where it may. False, with `batch`
    // empty, at the end of the input. A batch grows beyond the target as long as no record ends,
    // as the record itself would in a one-thread scrub.
    template <typename MayEndAfter>
    bool fill(std::string& batch, MayEndAfter&& mayEndAfter) {
        resetBatchBuffer(batch, batchBytes_ + lineAllowance);
        while (const std::optional<std::string_view> line = reader_.nextLine()) {
            batch.append(*line);
            ++linesRead_;
            if (mayEndAfter(*line) && batch.size() >= batchBytes_) break;
        }
        return !batch.empty();
    }

    // Every line ends a record.
    bool fill(std::string& batch) {
        return fill(batch, [](std::string_view) { return true; });
    }

    // The input bytes handed out so far: the position of the end of the last batch.
    std::int64_t bytesRead() const noexcept { return reader_.bytesRead(); }
    // The lines handed out so far: taken before a fill, one less than the number of the batch's
    // first line, which an error about a record names.
    std::int64_t linesRead() const noexcept { return linesRead_; }

private:
    // Room for the line that crosses the target, so the buffer is not doubled on the way.
    static constexpr std::size_t lineAllowance = 64 * 1024;

    StreamingLineReader reader_;
    std::size_t batchBytes_;
    std::int64_t linesRead_ = 0;
};

}  // namespace veilbrook
