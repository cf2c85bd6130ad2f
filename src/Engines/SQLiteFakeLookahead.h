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
    // One ruled value of a row, as the SQL function sees it, and its fake.
    struct Cell {
        // The value's text form up to its first zero byte; nothing for NULL or no text.
        std::optional<std::string> input;
        std::optional<std::string> fake;
        bool scrubbed = false;  // false: the scrubber threw, or the cell was never scrubbed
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

    // The fake of column `slot` of the current row when it was made from `input`; nullptr when it
    // was not, or when no row is left. Valid until the next call.
    const std::optional<std::string>* take(std::size_t slot, std::optional<std::string_view> input);
    // Moves on to the next row.
    void endRow() noexcept;

private:
    struct Batch {
        std::vector<Cell> cells;  // reused from batch to batch, so their strings keep their room
        std::size_t used = 0;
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
