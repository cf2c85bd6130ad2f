#pragma once

// Runs a scrub's per-record work on several threads while its output stays byte for byte what
// one thread writes. One reader thread cuts the input into batches that end on a record
// boundary, worker threads transform them, and the calling thread writes them strictly in
// input order, so an engine's progress reports and polling points stay on the thread that
// called it.
//
// An engine supplies three stages over its own Batch type: the input bytes (LineBatchReader cuts
// them), the lexer state at the batch's start (inside which COPY block, say), the number of its
// first line (for an error that names the line), the label at its end and the reader's position
// (for progress), and the output and counters the transform fills:
//
//     ParallelBatchPipeline::Stages<CopyBatch> stages{
//         .read = [&](CopyBatch& batch) { return cutter.fill(batch); },       // false: input ended
//         .makeTransform = [&] { return [s = scrubber](CopyBatch& b) mutable { rewrite(b, s); }; },
//         .write = [&](CopyBatch& batch) {                                     // the polling point
//             writer.write(batch.output);
//             throwIfCancelled(stopToken, writer);
//             reporter.reportIfDue(batch.inputEnd, rows += batch.rows, batch.label);
//         },
//         .weigh = [](const CopyBatch& batch) { return 2 * batch.input.size(); },  // in and out
//     };
//     if (ParallelBatchPipeline::run(stages, {.threads = threads}, stopToken) ==
//         ParallelBatchPipeline::Outcome::stopped) throwIfCancelled(stopToken, writer);
//
// Batch objects are reused: `read` must reset what it fills (clearing strings keeps their
// capacity, which is what keeps a run free of per-batch allocation; resetBatchBuffer in
// LineBatchReader.h also gives back what a huge record grew).

#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

namespace veilbrook::ParallelBatchPipeline {

// The processors this process may use minus two, for the reader and the writer; at least 1.
std::size_t defaultThreadCount() noexcept;

// What the batches in flight may weigh together by default (see Stages::weigh): above what 24
// ordinary batches of a megabyte weigh with their output, so it binds only when records are huge.
inline constexpr std::size_t defaultBytesInFlight = 64u << 20;

struct Options {
    // Worker threads. 1 runs every stage in turn on the calling thread, with no thread started.
    std::size_t threads = defaultThreadCount();
    // Batches read but not yet written, at the most; 0 picks twice the threads plus two, enough
    // for every worker to stay busy while the writer waits for the oldest batch, but never more
    // than 24, which bounds the memory whatever the thread count.
    std::size_t batchesInFlight = 0;
    // What the batches read but not yet written may weigh together, when the stages weigh them.
    std::size_t bytesInFlight = defaultBytesInFlight;
};

// Batches in flight for these options (never fewer than 1).
std::size_t batchesInFlight(const Options& options) noexcept;

enum class Outcome {
    // Every batch was read, transformed and written.
    completed,
    // A stop was requested and the run ended before the end of the input; the batches written
    // are a prefix of the input's.
    stopped,
};

template <typename Batch>
struct Stages {
    // Fills the next batch; false when the input has ended (that batch is then not used). Runs
    // on one thread at a time, in input order.
    std::function<bool(Batch&)> read;
    // Called once per worker, on the calling thread, before any batch is read: the returned
    // transform and whatever it owns (a scrubber, buffers) belong to that worker alone.
    std::function<std::function<void(Batch&)>()> makeTransform;
    // Takes a transformed batch, in input order, on the calling thread.
    std::function<void(Batch&)> write;
    // Optional: the bytes a batch just read will hold, its output included. Runs on the reader's
    // thread right after `read`. The reader then starts no batch while those in flight weigh
    // Options::bytesInFlight or more, so memory stays near that budget plus one batch even
    // when every record is a huge line; without it only the number of batches is limited.
    std::function<std::size_t(const Batch&)> weigh;
};

namespace detail {

// The stages over slot numbers, which the template below maps to its Batch objects.
struct SlotStages {
    std::function<bool(std::size_t slot)> read;
    std::function<std::size_t(std::size_t slot)> weigh;  // may be empty
    std::vector<std::function<void(std::size_t slot)>> transforms;  // one per worker
    std::function<void(std::size_t slot)> write;
};

Outcome runSlots(std::size_t slotCount, std::size_t byteBudget, SlotStages& stages, std::stop_token stopToken);

}  // namespace detail

// Runs the stages until the input ends, a stage throws or a stop is requested; every thread it
// started has ended when it returns or throws.
//
// Errors: the error that wins is the one the single-threaded run would meet first. A batch's
// failure (read or transform) is rethrown once every earlier batch has been written; no later
// batch is written. An exception from `write` or `makeTransform` is rethrown at once.
//
// Stops: every thread checks the stop token before it starts on a batch, so each ends within
// one batch. The stop is not turned into an error here: the engine decides what a stop means
// for its output (and `write` may throw its own cancellation error at its polling point). An
// engine that must only ever stop at its own polling points passes no stop token and polls in
// `write`: a throw from `write` ends every thread within one batch just the same.
template <typename Batch>
Outcome run(const Stages<Batch>& stages, const Options& options, std::stop_token stopToken) {
    std::vector<Batch> batches(batchesInFlight(options));
    detail::SlotStages slotStages;
    slotStages.read = [&](std::size_t slot) { return stages.read(batches[slot]); };
    slotStages.write = [&](std::size_t slot) { stages.write(batches[slot]); };
    if (stages.weigh) slotStages.weigh = [&](std::size_t slot) { return stages.weigh(batches[slot]); };
    const std::size_t workers = options.threads < 1 ? 1 : options.threads;
    for (std::size_t i = 0; i < workers; ++i) {
        slotStages.transforms.push_back(
            [&batches, transform = stages.makeTransform()](std::size_t slot) mutable { transform(batches[slot]); });
    }
    return detail::runSlots(batches.size(), options.bytesInFlight, slotStages, std::move(stopToken));
}

}  // namespace veilbrook::ParallelBatchPipeline
