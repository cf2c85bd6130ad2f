/*
 * Computes replacement values ahead of the code that needs them. A producer thread reads rows from
 * its own read-only connection, a parallel pipeline scrubs them in batches, and each finished
 * batch passes through a one-place handover guarded by mutex_ and changed_. The consumer calls
 * take() for the cells of a row and then endRow(), which moves to the next row. take() compares
 * the input it is given with the one read here, so a row order that differs yields no fake rather
 * than a wrong one.
 */
#include "Engines/SQLiteFakeLookahead.h"

#include <sqlite3.h>

#include <exception>
#include <utility>

#include "Engines/ParallelBatchPipeline.h"
#include "Platform/SqliteHandle.h"

namespace veilbrook {

namespace {

// A batch ends after this many rows or once its values fill this many bytes: a few milliseconds
// of scrubbing, small enough to keep every worker busy and the batches in flight small.
constexpr std::size_t rowsPerBatch = 1024;
// Checked between rows, so the last row of a batch may carry it past this size.
constexpr std::size_t inputBytesPerBatch = 1u << 20;

}  // namespace

// The thread may start running at once, so producer_ has to be declared after the members that
// produce() uses. The rules are held as pointers and must outlive this object.
SQLiteFakeLookahead::SQLiteFakeLookahead(const std::filesystem::path& databasePath, std::string selectSQL,
                                         std::vector<const ColumnRule*> rules,
                                         const DeterministicScrubber& scrubber, std::size_t threads)
    : databasePath_(databasePath),
      selectSQL_(std::move(selectSQL)),
      rules_(std::move(rules)),
      scrubber_(scrubber),
      threads_(threads),
      producer_([this](std::stop_token stopToken) { produce(std::move(stopToken)); }) {}

SQLiteFakeLookahead::~SQLiteFakeLookahead() {
    // The stop request also ends a wait in the write stage, where the producer may be blocked on a
    // batch nobody will take.
    producer_.request_stop();
    changed_.notify_all();
}

void SQLiteFakeLookahead::produce(std::stop_token stopToken) {
    try {
        sqlite::OpenResult opened = sqlite::open(databasePath_, SQLITE_OPEN_READONLY);
        sqlite::Statement select;
        if (opened.ok()) {
            // Without this, SQLite could read an unknown double-quoted column name as a string
            // literal and return that text for every row.
            sqlite3_db_config(opened.db.get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
            select = sqlite::prepare(opened.db.get(), selectSQL_);
        }
        const std::size_t columns = rules_.size();
        bool readAll = !select || columns == 0;
        const ParallelBatchPipeline::Stages<Batch> stages{
            .read =
                [&](Batch& batch) {
                    batch.used = 0;
                    batch.inputs.clear();
                    if (readAll) return false;
                    batch.cells.resize(rowsPerBatch * columns);
                    // `used` counts cells, not rows: with 3 columns there is room for 3072, a
                    // multiple of the row length, so a row always fits whole.
                    while (batch.used < batch.cells.size() && batch.inputs.size() < inputBytesPerBatch) {
                        // A busy or failing read ends the lookahead; the function scrubs the rest.
                        if (sqlite3_step(select.get()) != SQLITE_ROW) {
                            // Remembered because another sqlite3_step after the end could start
                            // the query over. Rows already in this batch still go out.
                            readAll = true;
                            break;
                        }
                        for (std::size_t k = 0; k < columns; ++k) {
                            Cell& cell = batch.cells[batch.used++];
                            const int column = static_cast<int>(k);
                            // The type is asked for first, since sqlite3_column_text may convert
                            // the value and make the type meaningless.
                            const unsigned char* text = sqlite3_column_type(select.get(), column) == SQLITE_NULL
                                                            ? nullptr
                                                            : sqlite3_column_text(select.get(), column);
                            cell.hasInput = text != nullptr;
                            // Offsets stay valid when the growing string reallocates, as pointers
                            // into it would not.
                            cell.inputOffset = batch.inputs.size();
                            if (text) batch.inputs += reinterpret_cast<const char*>(text);
                            cell.inputSize = batch.inputs.size() - cell.inputOffset;
                        }
                    }
                    return batch.used > 0;
                },
            .makeTransform =
                [&] {
                    // Each worker's one buffer for the fake at hand.
                    return [this, columns, fake = std::string()](Batch& batch) mutable {
                        batch.fakes.clear();
                        for (std::size_t i = 0; i < batch.used; ++i) {
                            Cell& cell = batch.cells[i];
                            const std::string_view input(batch.inputs.data() + cell.inputOffset, cell.inputSize);
                            try {
                                // Cells lie row after row, so i % columns picks the rule: with 3
                                // columns, cell 7 is row 2, slot 1.
                                cell.hasFake = scrubber_.scrub(
                                    cell.hasInput ? std::optional<std::string_view>(input) : std::nullopt,
                                    *rules_[i % columns], fake);
                                cell.fakeOffset = batch.fakes.size();
                                batch.fakes += fake;
                                cell.fakeSize = batch.fakes.size() - cell.fakeOffset;
                                // Set last, so an exception from scrub() or from the append leaves
                                // the cell marked as not scrubbed.
                                cell.scrubbed = true;
                            } catch (...) {
                                // The function meets the same value and raises the error itself.
                                cell.scrubbed = false;
                            }
                        }
                    };
                },
            .write =
                [&](Batch& batch) {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, stopToken, [this] { return !handOverFull_; });
                    if (stopToken.stop_requested()) return;
                    // Swapping exchanges buffers instead of copying them, and `batch` gets back
                    // those of a batch already used.
                    std::swap(handedOver_, batch);
                    handOverFull_ = true;
                    changed_.notify_all();
                },
            // Its values and about as much again for their fakes.
            .weigh = [](const Batch& batch) { return 2 * batch.inputs.size(); },
        };
        ParallelBatchPipeline::run(stages, {.threads = threads_}, stopToken);
    } catch (...) {
        // Whatever went wrong here, the function scrubs the cells that were not handed over.
    }
    std::lock_guard lock(mutex_);
    // Reached after an exception too; otherwise fetchNextBatch() would wait forever once the
    // handover is empty.
    producerEnded_ = true;
    changed_.notify_all();
}

bool SQLiteFakeLookahead::fetchNextBatch() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return handOverFull_ || producerEnded_; });
    // The handover is tested rather than producerEnded_, so a last batch left there is still
    // delivered after the producer has ended.
    if (!handOverFull_) return false;
    // Replaces the buffers that views returned by take() point into, so those views must not be
    // used after this.
    std::swap(current_, handedOver_);
    handOverFull_ = false;
    rowStart_ = 0;
    changed_.notify_all();
    return true;
}

SQLiteFakeLookahead::Fake SQLiteFakeLookahead::take(std::size_t slot, std::optional<std::string_view> input) {
    if (exhausted_ || slot >= rules_.size()) return {};
    if (!rowFetched_) {
        // With 3 columns and 6 cells used, rows start at 0 and 3; at 6 the sum 9 exceeds 6 and the
        // next batch is fetched.
        if (rowStart_ + rules_.size() > current_.used && !fetchNextBatch()) {
            exhausted_ = true;
            return {};
        }
        rowFetched_ = true;
    }
    const Cell& cell = current_.cells[rowStart_ + slot];
    if (!cell.scrubbed || cell.hasInput != input.has_value() ||
        (input && std::string_view(current_.inputs.data() + cell.inputOffset, cell.inputSize) != *input)) {
        return {};
    }
    // Found without a value means scrub() ran and gave no fake, which differs from the empty
    // result for a cell that cannot be served.
    if (!cell.hasFake) return {.found = true, .value = std::nullopt};
    return {.found = true, .value = std::string_view(current_.fakes.data() + cell.fakeOffset, cell.fakeSize)};
}

void SQLiteFakeLookahead::endRow() noexcept {
    // Without a row fetched by take() the position stays put, so a row for which take() was never
    // called does not use up a row here.
    if (!rowFetched_) return;
    rowStart_ += rules_.size();
    rowFetched_ = false;
}

}  // namespace veilbrook
