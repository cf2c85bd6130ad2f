#include "Engines/ParallelBatchPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/ProcessorCount.h"

namespace veilbrook::ParallelBatchPipeline {

namespace {

// Threads the pipeline keeps for itself: the reader and the writer (the caller).
constexpr std::size_t reservedThreads = 2;

// The default batches in flight never pass this, so a machine with many cores stays within the
// memory budget (about 3 MB a batch of a megabyte: its input, its output and the allocator's
// slack). More did not scrub faster at 14 threads.
constexpr std::size_t mostDefaultBatchesInFlight = 24;

enum class SlotState { empty, read, transformed };

// One threaded run: the reader thread, the workers and the caller as the ordered writer meet
// under one mutex. A batch is about a megabyte, so a lock per step costs nothing measurable.
//
// Batch number n lives in slot n % slotCount. The reader fills a slot only after the writer
// has emptied it, so a slot never holds two batches and at most slotCount are in flight.
class ThreadedRun {
public:
    ThreadedRun(std::size_t slotCount, std::size_t byteBudget, detail::SlotStages& stages)
        : stages_(stages),
          slotCount_(slotCount),
          byteBudget_(byteBudget),
          states_(slotCount, SlotState::empty),
          errors_(slotCount),
          weights_(slotCount, 0) {}

    Outcome run(const std::stop_token& stopToken) {
        // A stop from outside and the writer's exit both halt every thread.
        const std::stop_callback forwardStop(stopToken, [this] { halt(); });
        std::vector<std::jthread> threads;
        const HaltOnExit haltOnExit{*this};  // destroyed before `threads`, whose destructors join
        threads.reserve(stages_.transforms.size() + 1);
        threads.emplace_back([this] { readLoop(); });
        for (std::size_t worker = 0; worker < stages_.transforms.size(); ++worker) {
            threads.emplace_back([this, worker] { transformLoop(worker); });
        }
        return writeLoop();
    }

private:
    struct HaltOnExit {
        ThreadedRun& run;
        ~HaltOnExit() { run.halt(); }
    };

    void halt() {
        {
            const std::scoped_lock lock(mutex_);
            halted_ = true;
        }
        slotFreed_.notify_all();
        batchRead_.notify_all();
        batchTransformed_.notify_all();
    }

    static constexpr std::size_t noFailure = std::numeric_limits<std::size_t>::max();

    void readLoop() {
        for (std::size_t batch = 0;; ++batch) {
            std::unique_lock lock(mutex_);
            slotFreed_.wait(lock, [&] { return halted_ || hasRoomFor(batch) || firstFailure_ < batch; });
            if (halted_) {
                endInput(batch, nullptr, /*stopped=*/true);
                return;
            }
            // A failed batch ends the input where it stands: nothing after it is written.
            if (firstFailure_ < batch) {
                endInput(batch, nullptr, /*stopped=*/false);
                return;
            }
            lock.unlock();
            const std::size_t slot = batch % slotCount_;
            std::exception_ptr error;
            bool more = false;
            std::size_t weight = 0;
            try {
                more = stages_.read(slot);
                if (more && stages_.weigh) weight = stages_.weigh(slot);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error || !more) {
                endInput(batch, error, /*stopped=*/false);
                return;
            }
            weights_[slot] = weight;
            weightInFlight_ += weight;
            states_[slot] = SlotState::read;
            readCount_ = batch + 1;
            batchRead_.notify_one();
        }
    }

    // Called under the lock. A free slot is not enough while the batches in flight weigh the
    // budget; with none in flight the next batch is read whatever it weighs.
    bool hasRoomFor(std::size_t batch) const {
        if (batch >= written_ + slotCount_) return false;
        return weightInFlight_ < byteBudget_ || readCount_ == written_;
    }

    // Called under the lock: no batch numbered `end` or later will be read.
    void endInput(std::size_t end, std::exception_ptr error, bool stopped) {
        inputEnd_ = end;
        readError_ = std::move(error);
        stoppedEarly_ = stopped;
        batchRead_.notify_all();
        batchTransformed_.notify_all();
    }

    void transformLoop(std::size_t worker) {
        std::unique_lock lock(mutex_);
        for (;;) {
            batchRead_.wait(lock, [&] { return halted_ || nextTransform_ < readCount_ || inputEnd_; });
            if (halted_ || nextTransform_ >= readCount_) return;
            const std::size_t batch = nextTransform_++;
            // The writer stops at the first failure; later batches are left alone.
            if (batch > firstFailure_) continue;
            const std::size_t slot = batch % slotCount_;
            lock.unlock();
            std::exception_ptr error;
            try {
                stages_.transforms[worker](slot);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            states_[slot] = SlotState::transformed;
            if (error) {
                errors_[slot] = std::move(error);
                firstFailure_ = std::min(firstFailure_, batch);
                slotFreed_.notify_all();
            }
            batchTransformed_.notify_all();
        }
    }

    Outcome writeLoop() {
        for (std::size_t batch = 0;; ++batch) {
            const std::size_t slot = batch % slotCount_;
            std::unique_lock lock(mutex_);
            batchTransformed_.wait(lock, [&] {
                return halted_ || states_[slot] == SlotState::transformed || (inputEnd_ && batch >= *inputEnd_);
            });
            // Until the writer leaves, only a stop from outside halts the run.
            if (halted_) return Outcome::stopped;
            if (states_[slot] != SlotState::transformed) {
                if (readError_) std::rethrow_exception(readError_);
                return stoppedEarly_ ? Outcome::stopped : Outcome::completed;
            }
            if (errors_[slot]) std::rethrow_exception(errors_[slot]);
            lock.unlock();
            stages_.write(slot);
            lock.lock();
            states_[slot] = SlotState::empty;
            weightInFlight_ -= weights_[slot];
            written_ = batch + 1;
            slotFreed_.notify_one();
        }
    }

    detail::SlotStages& stages_;
    const std::size_t slotCount_;
    const std::size_t byteBudget_;

    std::mutex mutex_;
    std::condition_variable slotFreed_;         // the reader waits here
    std::condition_variable batchRead_;         // the workers wait here
    std::condition_variable batchTransformed_;  // the writer waits here

    bool halted_ = false;  // a stop from outside, or the writer has left

    std::vector<SlotState> states_;
    std::vector<std::exception_ptr> errors_;
    std::vector<std::size_t> weights_;
    std::size_t weightInFlight_ = 0;
    std::size_t readCount_ = 0;
    std::size_t nextTransform_ = 0;
    std::size_t written_ = 0;
    std::size_t firstFailure_ = noFailure;
    std::optional<std::size_t> inputEnd_;
    std::exception_ptr readError_;
    bool stoppedEarly_ = false;
};

// The reference path: every stage in turn on the calling thread.
Outcome runInline(detail::SlotStages& stages, const std::stop_token& stopToken) {
    for (;;) {
        if (stopToken.stop_requested()) return Outcome::stopped;
        if (!stages.read(0)) return Outcome::completed;
        stages.transforms.front()(0);
        stages.write(0);
    }
}

}  // namespace

std::size_t defaultThreadCount() noexcept {
    const std::size_t processors = usableProcessorCount();
    return processors > reservedThreads + 1 ? processors - reservedThreads : 1;
}

std::size_t batchesInFlight(const Options& options) noexcept {
    if (options.threads <= 1) return 1;
    if (options.batchesInFlight > 0) return options.batchesInFlight;
    return std::min(2 * options.threads + 2, mostDefaultBatchesInFlight);
}

namespace detail {

Outcome runSlots(std::size_t slotCount, std::size_t byteBudget, SlotStages& stages, std::stop_token stopToken) {
    if (stages.transforms.size() <= 1) return runInline(stages, stopToken);
    ThreadedRun run(slotCount, byteBudget, stages);
    return run.run(stopToken);
}

}  // namespace detail

}  // namespace veilbrook::ParallelBatchPipeline
