#pragma once

// Makes the fakes of a table's ruled columns on worker threads ahead of the one statement that
// rewrites the table. A reader thread walks the table through a read-only connection of its own,
// in the statement's order, worker threads scrub the values, and the statement's SQL function
// takes the results row after row. Each result keeps the value it was made from: the
// function uses it only when that is the value it was handed, and scrubs the value itself
// otherwise (another program changed the file in between, the read failed or ended early, the
// scrubber threw), so what the statement writes never depends on the lookahead.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Models/DumpModels.h"

namespace veilbrook {

class SQLiteFakeLookahead {
public:
    // What take() found for a cell.
    struct Fake {
        bool found = false;
        // The cell's fake when found: its text, or nothing for NULL.
        std::optional<std::string_view> value;
    };

    // Starts reading `selectSQL` (one result column per rule, in slot order) from the database
    // at `databasePath` and scrubbing each column by its rule on `threads` workers. The rules and
    // the scrubber must outlive this object.
    SQLiteFakeLookahead(const std::filesystem::path& databasePath, std::string selectSQL,
                        std::vector<const ColumnRule*> rules, const DeterministicScrubber& scrubber,
                        std::size_t threads);
    SQLiteFakeLookahead(const SQLiteFakeLookahead&) = delete;
    SQLiteFakeLookahead& operator=(const SQLiteFakeLookahead&) = delete;
    // Stops every thread it started and waits for them.
    ~SQLiteFakeLookahead();

    // The fake of column `slot` of the current row when it was made from `input` (the value's
    // text form up to its first zero byte; nothing for NULL or no text); not found when it was
    // made from another value, or when no row is left. Its text stays valid until the next call.
    Fake take(std::size_t slot, std::optional<std::string_view> input);
    // Moves on to the next row.
    void endRow() noexcept;

private:
    // One ruled value of a row and its fake, both kept in their batch's text buffers.
    struct Cell {
        std::size_t inputOffset = 0;
        std::size_t inputSize = 0;
        std::size_t fakeOffset = 0;
        std::size_t fakeSize = 0;
        bool hasInput = false;
        bool hasFake = false;
        bool scrubbed = false;  // false: the scrubber threw
    };
    // Rows in order; the texts one after the other, so the statement's thread reads them as a
    // stream. Reused from batch to batch, so the buffers keep their room.
    struct Batch {
        std::vector<Cell> cells;
        std::size_t used = 0;
        std::string inputs;
        std::string fakes;
    };

    void produce(std::stop_token stopToken);
    bool fetchNextBatch();

    std::filesystem::path databasePath_;
    std::string selectSQL_;
    std::vector<const ColumnRule*> rules_;
    const DeterministicScrubber& scrubber_;
    std::size_t threads_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    Batch handedOver_;  // the next batch in order, when `handOverFull_`
    bool handOverFull_ = false;
    bool producerEnded_ = false;

    Batch current_;  // the consumer's batch
    std::size_t rowStart_ = 0;  // the current row's first cell in `current_`
    bool rowFetched_ = false;
    bool exhausted_ = false;

    std::jthread producer_;  // last: it starts once everything above is in place
};

}  // namespace veilbrook
