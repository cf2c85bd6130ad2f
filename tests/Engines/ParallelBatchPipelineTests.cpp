/*
 * Runs the pipeline with toy stages whose result is known in advance. A cutter numbers batches of
 * whole lines, a per-worker transform appends a keyed digest of each line, and the write stage
 * records bytes and batch numbers, so a lost, repeated or reordered batch shows up against a
 * sequential run. Counters in the stages check the limits on batches and bytes in flight, which
 * thread runs what, which error wins and how soon a stop takes effect. The last tests drive the
 * same transform from a file reader to a file writer with progress reports and cancellation.
 * Stages hold references to locals of the test, so those must outlive the call to `run`.
 */
#include "Engines/ParallelBatchPipeline.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "Engines/BufferedFileWriter.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/LineBatchReader.h"
#include "Engines/ScrubCancellation.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/VeilbrookError.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

namespace Pipeline = ParallelBatchPipeline;
using namespace std::chrono_literals;

// The unit that travels through read, transform and write. The pipeline hands the same objects out
// again for later batches, so whatever a stage appends to has to be cleared on reuse.
struct LineBatch {
    std::size_t number = 0;
    std::string input;
    std::string output;
    // Lines in `input`, counting a last line that has no LF.
    std::int64_t lines = 0;
};

// Cuts a text into batches of whole lines, each at least `targetBytes` long but the last.
class LineBatchCutter {
public:
    // Keeps a view, not a copy: the text must outlive the cutter. A cutter is used up by one run,
    // which is why the tests build a new one for each thread count.
    LineBatchCutter(std::string_view text, std::size_t targetBytes) : rest_(text), targetBytes_(targetBytes) {}

    // Returns false once the text is used up, leaving the batch and the count as they were. An
    // empty text therefore gives no batch at all.
    bool fill(LineBatch& batch) {
        if (rest_.empty()) return false;
        batch.number = next_++;
        // The batch may still hold an earlier round's data, and `fakeEachLine` appends to
        // `output`, so stale bytes would end up in the result.
        batch.input.clear();
        batch.output.clear();
        batch.lines = 0;
        // The size is tested before a line is added, so a batch can overshoot by one line. With a
        // target of 512, a 3000-byte line met at 500 bytes makes a batch of more than 3500.
        while (!rest_.empty() && batch.input.size() < targetBytes_) {
            // One past the LF, or the whole rest if there is none. For "ab\ncd" the first pass
            // finds 2 and takes 3 bytes. For the remaining "cd", `find` gives npos, so min(npos,
            // 1) + 1 takes both. The loop condition keeps `rest_` non-empty, so `size() - 1`
            // cannot wrap.
            const std::size_t end = std::min(rest_.find('\n'), rest_.size() - 1) + 1;
            batch.input.append(rest_.substr(0, end));
            rest_.remove_prefix(end);
            ++batch.lines;
        }
        return true;
    }

    // Also the number the next batch will get, which the error table uses to throw at a chosen
    // batch. It is a plain counter without a lock, read here from the read stage or after `run`
    // has returned.
    std::size_t batchesCut() const { return next_; }

private:
    std::string_view rest_;
    std::size_t targetBytes_;
    std::size_t next_ = 0;
};

// Lines of invented people, some longer than a batch, the last without its LF.
std::string generatedInput(int lines) {
    std::string text;
    // The start value is fixed, so the same line count gives the same text in every run and a
    // failure can be repeated.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < lines; ++i) {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so the overflow here is well
        // defined.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        text += std::to_string(i) + ",person" + std::to_string(state >> 40) + "@example.com,";
        text.append(i % 97 == 0 ? 3000 : static_cast<std::size_t>(state >> 58), 'x');
        text += '\n';
    }
    // Adds one line beyond the requested count, so 20000 asked for means 20001 lines but 20000
    // LFs. Tests that count lines and tests that count LFs expect different totals.
    text += "last line without LF";
    return text;
}

// The toy transform: every line becomes a keyed digest of itself, through the worker's own
// copy of the scrubber.
void fakeEachLine(const DeterministicScrubber& scrubber, LineBatch& batch) {
    // A view into `batch.input`, which stays unchanged. Results are appended to `batch.output`, so
    // the caller has to start with an empty one.
    std::string_view rest = batch.input;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
        // The digest covers the line's own LF, so the last line is digested without one. The
        // output gets an LF after every digest, whether the input line had one or not.
        batch.output += scrubber.hmacHex(rest.substr(0, end), "vb_", 8);
        batch.output += '\n';
        rest.remove_prefix(end);
    }
}

// Builds the expected output without the pipeline, by treating the whole text as a single batch.
// That is valid because each digest depends on its own line alone, not on where the batches were
// cut.
std::string fakedSequentially(std::string_view text) {
    LineBatch whole;
    whole.input = text;
    fakeEachLine(DeterministicScrubber("pipeline-salt"), whole);
    return whole.output;
}

// What the write stage has seen. It has no lock, because the pipeline calls `write` on the thread
// that called `run`.
struct Written {
    std::string output;
    std::vector<std::size_t> order;
    std::int64_t lines = 0;
};

// Standard stages for tests that compare output. `cutter` and `written` are captured by reference
// and must live until `run` returns, while `delay` is copied into each transform.
Pipeline::Stages<LineBatch> fakingStages(LineBatchCutter& cutter, Written& written,
                                         std::function<void(const LineBatch&)> delay = {}) {
    return {
        .read = [&cutter](LineBatch& batch) { return cutter.fill(batch); },
        .makeTransform =
            [delay] {
                // The capture builds a scrubber for each transform handed out, so workers share no
                // scrubber state here. The salt must equal the one in `fakedSequentially`, or no
                // digest would match.
                return [delay, scrubber = DeterministicScrubber("pipeline-salt")](LineBatch& batch) {
                    // Without a delay the function is empty, and calling an empty std::function
                    // throws, hence the test.
                    if (delay) delay(batch);
                    fakeEachLine(scrubber, batch);
                };
            },
        .write =
            [&written](LineBatch& batch) {
                written.output += batch.output;
                written.order.push_back(batch.number);
                written.lines += batch.lines;
            },
    };
}

// The order a correct run writes in: `firstNumbers(3)` is 0, 1, 2 and `firstNumbers(0)` is empty.
// A gap, a repeat or a swap makes the comparison fail.
std::vector<std::size_t> firstNumbers(std::size_t count) {
    std::vector<std::size_t> numbers(count);
    for (std::size_t i = 0; i < count; ++i) numbers[i] = i;
    return numbers;
}

TEST(ParallelBatchPipeline, OutputIsByteIdenticalForEveryThreadCount) {
    const std::string input = generatedInput(20000);
    const std::string expected = fakedSequentially(input);
    for (const std::size_t threads : {1, 2, 16}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        LineBatchCutter cutter(input, 4096);
        Written written;
        // The empty third argument is a stop token without a source, so this run cannot be stopped
        // from outside.
        EXPECT_EQ(Pipeline::run(fakingStages(cutter, written), {.threads = threads}, {}), Pipeline::Outcome::completed);
        EXPECT_EQ(written.output, expected);
        EXPECT_EQ(written.order, firstNumbers(cutter.batchesCut()));
        // 20000 generated lines and the last one without an LF.
        EXPECT_EQ(written.lines, 20001);
    }
}

TEST(ParallelBatchPipeline, WorkersMayCopyOrShareOneScrubber) {
    // A copy carries the precomputed HMAC states; sharing one is safe because a digest only
    // reads them (ThreadSanitizer runs this test).
    static_assert(std::is_copy_constructible_v<DeterministicScrubber>);
    const std::string input = generatedInput(5000);
    const std::string expected = fakedSequentially(input);
    const DeterministicScrubber shared("pipeline-salt");
    for (const bool copied : {true, false}) {
        SCOPED_TRACE(copied ? "copied" : "shared");
        LineBatchCutter cutter(input, 1024);
        Written written;
        Pipeline::Stages<LineBatch> stages = fakingStages(cutter, written);
        // The return type has to be spelled out, since the two lambdas have different types and
        // one deduced type could not hold both.
        stages.makeTransform = [&]() -> std::function<void(LineBatch&)> {
            if (copied) return [copy = shared](LineBatch& batch) { fakeEachLine(copy, batch); };
            // Captures `shared` by reference, so sixteen workers use one object at the same time.
            // It is declared outside the loop and outlives every run.
            return [&](LineBatch& batch) { fakeEachLine(shared, batch); };
        };
        ASSERT_EQ(Pipeline::run(stages, {.threads = 16}, {}), Pipeline::Outcome::completed);
        EXPECT_EQ(written.output, expected);
    }
}

TEST(ParallelBatchPipeline, WritesInInputOrderWhateverOrderTheWorkersFinishIn) {
    const std::string input = generatedInput(3000);
    const std::string expected = fakedSequentially(input);
    // A fixed pseudo-random delay per batch, so later batches often finish first.
    const auto delay = [](const LineBatch& batch) {
        // The delay depends on the batch number alone and so repeats from run to run. Batch 3
        // sleeps 23757 % 1500 = 1257 microseconds and batch 4 sleeps 31676 % 1500 = 176, so batch
        // 4 tends to be ready first and must wait for its turn to be written.
        std::this_thread::sleep_for(std::chrono::microseconds((batch.number * 7919) % 1500));
    };
    // One thread is left out: it has one batch in flight, so nothing could finish out of order.
    for (const std::size_t threads : {2, 5, 16}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        LineBatchCutter cutter(input, 1024);
        Written written;
        EXPECT_EQ(Pipeline::run(fakingStages(cutter, written, delay), {.threads = threads}, {}),
                  Pipeline::Outcome::completed);
        EXPECT_EQ(written.order, firstNumbers(cutter.batchesCut()));
        EXPECT_EQ(written.output, expected);
    }
}

TEST(ParallelBatchPipeline, EachWorkerKeepsItsStateOnOneThreadAndTheCallerWrites) {
    for (const std::size_t threads : {1, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::string input = generatedInput(2000);
        LineBatchCutter cutter(input, 512);
        // Guards the thread sets, which the workers fill at the same time. `writerThreads` needs
        // no lock as long as the caller's thread does the writing, which is what the last check
        // confirms.
        std::mutex mutex;
        std::vector<std::set<std::thread::id>> threadsPerWorker;
        std::set<std::thread::id> writerThreads;
        const Pipeline::Stages<LineBatch> stages{
            .read = [&](LineBatch& batch) { return cutter.fill(batch); },
            .makeTransform =
                [&] {
                    // The index is taken before the new set is added, so the first transform gets
                    // 0. It is captured by value, because each transform must keep its own index
                    // after this call returns.
                    const std::size_t worker = threadsPerWorker.size();
                    threadsPerWorker.emplace_back();
                    return [&, worker](LineBatch&) {
                        const std::scoped_lock lock(mutex);
                        threadsPerWorker[worker].insert(std::this_thread::get_id());
                    };
                },
            .write = [&](LineBatch&) { writerThreads.insert(std::this_thread::get_id()); },
        };
        ASSERT_EQ(Pipeline::run(stages, {.threads = threads}, {}), Pipeline::Outcome::completed);
        // One transform is made per requested thread, even if a worker ends up with no batch.
        ASSERT_EQ(threadsPerWorker.size(), threads);
        // At most one thread rather than exactly one: fast workers can drain the input before
        // another gets a batch, which leaves that worker's set empty.
        for (const auto& ids : threadsPerWorker) EXPECT_LE(ids.size(), 1u);
        EXPECT_EQ(writerThreads, std::set{std::this_thread::get_id()});
    }
}

TEST(ParallelBatchPipeline, NeverHoldsMoreBatchesThanItsLimit) {
    struct Case {
        std::size_t threads;
        std::size_t batchesInFlight;  // 0: the default
    };
    for (const Case& c : {Case{2, 0}, Case{8, 0}, Case{8, 3}, Case{16, 5}}) {
        const Pipeline::Options options{.threads = c.threads, .batchesInFlight = c.batchesInFlight};
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", limit " + std::to_string(c.batchesInFlight));
        const std::string input = generatedInput(4000);
        LineBatchCutter cutter(input, 256);
        std::atomic<std::size_t> inFlight = 0;
        std::atomic<std::size_t> mostInFlight = 0;
        std::set<const LineBatch*> batchObjects;
        const Pipeline::Stages<LineBatch> stages{
            .read =
                [&](LineBatch& batch) {
                    if (!cutter.fill(batch)) return false;
                    // Counts the batch after it is filled, so the failed read at the end of the
                    // input is not included.
                    const std::size_t now = ++inFlight;
                    std::size_t most = mostInFlight;
                    // Raises the maximum without a lock. A failed exchange, which may also happen
                    // spuriously, loads the current maximum into `most`, so the loop ends when the
                    // new value is stored or a larger one is already there.
                    while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
                    }
                    return true;
                },
            .makeTransform = [] { return [](LineBatch&) {}; },
            .write =
                [&](LineBatch& batch) {
                    // A slow writer: the reader runs ahead as far as it is let.
                    std::this_thread::sleep_for(50us);
                    // Collects addresses, not contents: later batches arrive in objects seen
                    // before, so the set grows to the number of objects the pipeline owns.
                    batchObjects.insert(&batch);
                    // Counted down while the pipeline still counts the batch as in flight, so this
                    // counter cannot exceed the pipeline's own and the limit check below gives no
                    // false alarm.
                    --inFlight;
                },
        };
        ASSERT_EQ(Pipeline::run(stages, options, {}), Pipeline::Outcome::completed);
        const std::size_t limit = Pipeline::batchesInFlight(options);
        // The default is twice the threads plus two, capped at 24: 2 threads give 6 and 8 give 18.
        // The explicit limits 3 and 5 are taken as given, even though they are below the thread
        // count.
        EXPECT_EQ(limit, c.batchesInFlight > 0 ? c.batchesInFlight : std::min<std::size_t>(2 * c.threads + 2, 24));
        EXPECT_LE(mostInFlight.load(), limit);
        // Stricter than the check above: all the allowed batch objects have been used, so the slow
        // writer really did let the reader fill the limit.
        EXPECT_EQ(batchObjects.size(), limit);
    }
}

TEST(ParallelBatchPipeline, WeighedBatchesStayWithinTheByteBudgetEvenWhenOneIsHuge) {
    // Every 40th line is a 20 KB record, more than the whole budget on its own.
    std::string input;
    // The parentheses matter: the LF is added to whichever string the condition picks. One line in
    // 40 is 20001 bytes with its LF, far over the 4096-byte budget.
    for (int i = 0; i < 4000; ++i) input += (i % 40 == 0 ? std::string(20000, 'h') : "line " + std::to_string(i)) + '\n';
    const std::string expected = fakedSequentially(input);
    constexpr std::size_t budget = 4096;
    for (const std::size_t threads : {2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        LineBatchCutter cutter(input, 256);
        Written written;
        std::atomic<std::size_t> weightInFlight = 0;
        std::atomic<std::size_t> batchesInFlight = 0;
        std::atomic<bool> overBudget = false;
        Pipeline::Stages<LineBatch> stages = fakingStages(cutter, written);
        stages.read = [&](LineBatch& batch) {
            // The pipeline counts a batch out only after `write` returns, so these never run ahead of it.
            if (weightInFlight >= budget && batchesInFlight > 0) overBudget = true;
            if (!cutter.fill(batch)) return false;
            weightInFlight += batch.input.size();
            ++batchesInFlight;
            return true;
        };
        // The old write stage is copied into the capture before the assignment takes place, so the
        // new stage wraps it instead of calling itself.
        stages.write = [&, write = stages.write](LineBatch& batch) {
            write(batch);
            // The transform leaves `input` alone, so this subtracts exactly what the read added.
            // Weighing `output` here would make the total drift.
            weightInFlight -= batch.input.size();
            --batchesInFlight;
        };
        // Without a weigher the pipeline could not know the size of a batch. This one measures the
        // same bytes as the test's own counter.
        stages.weigh = [](const LineBatch& batch) { return batch.input.size(); };
        ASSERT_EQ(Pipeline::run(stages, {.threads = threads, .bytesInFlight = budget}, {}),
                  Pipeline::Outcome::completed);
        EXPECT_FALSE(overBudget.load());
        EXPECT_EQ(written.output, expected);
    }
}

TEST(ParallelBatchPipeline, DefaultThreadsLeaveTwoOfTheAllowedProcessorsForReaderAndWriter) {
    // On a thread confined to n of the processors this test may use (as under taskset or a
    // container's cpuset).
    cpu_set_t usable;
    CPU_ZERO(&usable);
    // Process id 0 means the calling thread. The mask is read first because the test may itself be
    // confined to some of the machine's processors.
    ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
    const auto defaultThreadsOn = [&usable](int processors) {
        std::size_t threads = 0;
        // Affinity belongs to a thread, so the narrowing is done on a short-lived one and the
        // test's own thread keeps its mask. The join comes before `threads` is read, so there is
        // no race on it.
        std::thread([&] {
            cpu_set_t allowed;
            CPU_ZERO(&allowed);
            // Takes the first `processors` usable processors, whatever their numbers. With 2, 5
            // and 7 usable and two wanted, it allows 2 and 5.
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
                if (!CPU_ISSET(cpu, &usable)) continue;
                CPU_SET(cpu, &allowed);
                ++taken;
            }
            // If the mask cannot be set the result stays 0, which matches no expected value, so
            // the test fails instead of passing unmeasured.
            if (sched_setaffinity(0, sizeof allowed, &allowed) == 0) threads = Pipeline::defaultThreadCount();
        }).join();
        return threads;
    };
    const int available = CPU_COUNT(&usable);
    for (const int processors : {1, 3, 4, 8}) {
        // A machine with fewer processors cannot show this case, so it is skipped.
        if (processors > available) continue;
        // 1 and 3 processors give one worker, 4 give two and 8 give six: two are set aside, but at
        // least one worker remains.
        EXPECT_EQ(defaultThreadsOn(processors), processors > 3 ? static_cast<std::size_t>(processors - 2) : 1u)
            << processors << " processors";
    }
    // One thread means one batch at a time, even when nine are asked for.
    EXPECT_EQ(Pipeline::batchesInFlight({.threads = 1, .batchesInFlight = 9}), 1u);
    // However many cores, the default keeps the batches in flight, and so the memory, bounded.
    EXPECT_EQ(Pipeline::batchesInFlight({.threads = 64}), 24u);
}

// Where the stages of the error table throw, by batch number.
struct Failures {
    // Number of the batch whose read throws. Empty means no read fails.
    std::optional<std::size_t> read;
    std::vector<std::size_t> transform;
    // A transform failure that takes its time, so a later batch fails first on the clock.
    std::optional<std::size_t> slowTransform;
};

struct ErrorCase {
    const char* name;
    Failures failures;
    const char* expectedError;
    // Batches written before the error. Numbers start at 0, so this equals the number of the
    // failing batch.
    std::size_t expectedWritten;
};

TEST(ParallelBatchPipeline, TheEarliestFailingBatchInInputOrderDecidesTheError) {
    const ErrorCase cases[] = {
        {"a later batch fails first on the clock", {.transform = {30, 90}, .slowTransform = 30}, "transform 30", 30},
        {"a read fails after an earlier transform failure", {.read = 60, .transform = {30}, .slowTransform = 30},
         "transform 30", 30},
        {"a read fails before a batch that would fail", {.read = 20, .transform = {50}}, "read 20", 20},
        {"a single batch far along fails", {.transform = {119}}, "transform 119", 119},
        {"the first read fails", {.read = 0}, "read 0", 0},
    };
    // The text must give at least 120 batches of 512 bytes, or the case that fails at batch 119
    // would complete without an error.
    const std::string input = generatedInput(6000);
    for (const ErrorCase& c : cases) {
        for (const std::size_t threads : {1, 4, 16}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            LineBatchCutter cutter(input, 512);
            std::vector<std::size_t> written;
            const Failures& f = c.failures;
            const Pipeline::Stages<LineBatch> stages{
                .read =
                    [&](LineBatch& batch) {
                        // `batchesCut()` is the number of the batch about to be read. Comparing it
                        // with an empty optional gives false, so cases without a read failure read
                        // on normally.
                        if (cutter.batchesCut() == f.read) throw std::runtime_error("read " + std::to_string(*f.read));
                        return cutter.fill(batch);
                    },
                .makeTransform =
                    [&f] {
                        return [&f](LineBatch& batch) {
                            if (std::ranges::find(f.transform, batch.number) == f.transform.end()) return;
                            // Holds batch 30 back for 30 ms so that batch 90 can fail before it.
                            // The run must still report batch 30, because the error is chosen by
                            // input order and not by time.
                            if (batch.number == f.slowTransform) std::this_thread::sleep_for(30ms);
                            throw std::runtime_error("transform " + std::to_string(batch.number));
                        };
                    },
                .write = [&](LineBatch& batch) { written.push_back(batch.number); },
            };
            try {
                Pipeline::run(stages, {.threads = threads}, {});
                // Reached only if `run` returned normally. Without it a swallowed error would pass
                // unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.expectedError);
            }
            // Every batch before the failing one is written and none after it, even if later ones
            // were already transformed.
            EXPECT_EQ(written, firstNumbers(c.expectedWritten));
        }
    }
}

TEST(ParallelBatchPipeline, ErrorsOfTheCallersOwnStagesPassThroughAndStopTheReader) {
    const std::string input = generatedInput(6000);
    for (const std::size_t threads : {1, 4, 16}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        LineBatchCutter cutter(input, 256);
        Written written;
        Pipeline::Stages<LineBatch> stages = fakingStages(cutter, written);
        stages.write = [&written](LineBatch& batch) {
            if (batch.number == 10) throw std::runtime_error("disk full");
            written.order.push_back(batch.number);
        };
        const Pipeline::Options options{.threads = threads};
        EXPECT_THROW(Pipeline::run(stages, options, {}), std::runtime_error);
        EXPECT_EQ(written.order, firstNumbers(10));
        // Batches 0 to 10 reached the writer, and the reader may have filled up to the limit
        // beyond them. With 16 threads that is 11 + 24 = 35, a small part of the input.
        EXPECT_LE(cutter.batchesCut(), 11 + Pipeline::batchesInFlight(options));

        LineBatchCutter untouched(input, 256);
        stages = fakingStages(untouched, written);
        // The explicit return type is needed, since a lambda that just throws would be deduced to
        // return void and could not serve as this stage.
        stages.makeTransform = []() -> std::function<void(LineBatch&)> { throw std::runtime_error("no memory"); };
        EXPECT_THROW(Pipeline::run(stages, options, {}), std::runtime_error);
        // Transforms are made before the first read, so a failure there uses none of the input.
        EXPECT_EQ(untouched.batchesCut(), 0u);
    }
}

TEST(ParallelBatchPipeline, AStopEndsEveryThreadWithinOneBatch) {
    const std::string input = generatedInput(20000);
    for (const std::size_t threads : {1, 2, 16}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        LineBatchCutter cutter(input, 256);
        std::stop_source stop;
        // Atomic, because the read stage and the transforms count in it from several threads. It
        // counts stage calls that began after the stop, not calls that were already running.
        std::atomic<int> startedAfterStop = 0;
        std::vector<std::size_t> written;
        const Pipeline::Stages<LineBatch> stages{
            .read =
                [&](LineBatch& batch) {
                    if (stop.stop_requested()) ++startedAfterStop;
                    return cutter.fill(batch);
                },
            .makeTransform =
                [&] {
                    return [&](LineBatch&) {
                        if (stop.stop_requested()) ++startedAfterStop;
                        std::this_thread::sleep_for(100us);
                    };
                },
            .write =
                [&](LineBatch& batch) {
                    written.push_back(batch.number);
                    // The stop comes from inside `write`, on the calling thread, while readers and
                    // workers are still busy.
                    if (batch.number == 20) stop.request_stop();
                },
        };
        EXPECT_EQ(Pipeline::run(stages, {.threads = threads}, stop.get_token()), Pipeline::Outcome::stopped);
        // Batches 0 to 20 are written. Later ones that were already transformed are dropped once
        // the stop is seen.
        EXPECT_EQ(written, firstNumbers(21));
        // Each thread may have passed its check just before the stop: one batch each at most.
        EXPECT_LE(startedAfterStop.load(), threads == 1 ? 0 : static_cast<int>(threads) + 1);
    }
}

TEST(ParallelBatchPipeline, AStopFromAnotherThreadOrBeforeTheStartEndsTheRun) {
    const std::string input = generatedInput(20000);
    for (const std::size_t threads : {1, 4, 16}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Written written;
        {
            LineBatchCutter cutter(input, 64);
            std::stop_source stop;
            // Declared after `stop`, so it is destroyed, and thereby joined, first. The thread
            // never touches a stop source that is gone.
            std::jthread canceller([&stop] {
                std::this_thread::sleep_for(20ms);
                stop.request_stop();
            });
            const auto slow = [](const LineBatch&) { std::this_thread::sleep_for(1ms); };
            EXPECT_EQ(Pipeline::run(fakingStages(cutter, written, slow), {.threads = threads}, stop.get_token()),
                      Pipeline::Outcome::stopped);
            // How many batches get written in 20 ms depends on the machine, so the check is that
            // they form an unbroken run from 0, not how many there are.
            EXPECT_EQ(written.order, firstNumbers(written.order.size()));
            LineBatchCutter whole(input, 64);
            // Cuts the same text to its end to learn how many batches a full run would have. The
            // stopped run must have read fewer.
            for (LineBatch batch; whole.fill(batch);) {
            }
            EXPECT_LT(cutter.batchesCut(), whole.batchesCut());
        }
        LineBatchCutter cutter(input, 64);
        std::stop_source stopped;
        stopped.request_stop();
        EXPECT_EQ(Pipeline::run(fakingStages(cutter, written), {.threads = threads}, stopped.get_token()),
                  Pipeline::Outcome::stopped);
        // A token that is already stopped ends the run before the first read.
        EXPECT_EQ(cutter.batchesCut(), 0u);
    }
}

// An engine's scrub over files, as the text engines run it: the line batch reader, the
// buffered writer, and the polling point (cancellation check, throttled progress) in `write`.
struct FileBatch {
    std::size_t number = 0;
    LineBatch lines;
    // Input position after this batch, stored when it is read. By the time the batch is written
    // the reader has moved on, so asking the reader then would report progress too far ahead.
    std::int64_t inputEnd = 0;
};

// Collects what a scrub reports. `rows` and the two containers are changed from the write stage
// without a lock, so they rely on `write` running on the calling thread.
struct FileScrub {
    std::vector<ScrubProgress> reports;
    std::set<std::thread::id> reportThreads;
    std::int64_t rows = 0;

    // `pollOnlyInWrite`: the pipeline gets no stop token; the engine's polling point alone stops.
    void run(const std::filesystem::path& in, const std::filesystem::path& out, std::size_t threads,
             std::stop_source& stop, std::size_t stopAfterBatch = SIZE_MAX, bool pollOnlyInWrite = false) {
        LineBatchReader reader(in, 2048);
        BufferedFileWriter writer(out, BufferedFileWriter::defaultFlushThreshold);
        // Every poll is due: each one sends a report.
        double now = 0;
        ScrubProgressReporter reporter(
            [this](const ScrubProgress& progress) {
                reports.push_back(progress);
                reportThreads.insert(std::this_thread::get_id());
            },
            static_cast<std::int64_t>(std::filesystem::file_size(in)), [&now] { return now += 1; });
        std::size_t batchesRead = 0;
        const Pipeline::Stages<FileBatch> stages{
            .read =
                [&](FileBatch& batch) {
                    // The failed read at the end of the input uses up a number too, which does no
                    // harm because that batch is not passed on.
                    batch.number = batchesRead++;
                    const bool more = reader.fill(batch.lines.input);
                    batch.inputEnd = reader.bytesRead();
                    return more;
                },
            .makeTransform =
                [] {
                    return [scrubber = DeterministicScrubber("pipeline-salt")](FileBatch& batch) {
                        // Batch objects come back with the previous round's output, and
                        // `fakeEachLine` appends to it.
                        batch.lines.output.clear();
                        fakeEachLine(scrubber, batch.lines);
                    };
                },
            .write =
                [&](FileBatch& batch) {
                    writer.write(batch.lines.output);
                    // Counts LFs, so a last line without one is written but is not a row: 20001
                    // lines count as 20000 rows.
                    rows += std::ranges::count(batch.lines.input, '\n');
                    // The request comes before the poll on the next line, so the same `write` call
                    // already throws. The batch's report is then skipped, and a stop after batch 0
                    // leaves no report from `write` at all.
                    if (batch.number == stopAfterBatch) stop.request_stop();
                    throwIfCancelled(stop.get_token(), writer);
                    reporter.reportIfDue(batch.inputEnd, rows, "people");
                },
        };
        // A default token can never be stopped, so in that mode the run ends through the exception
        // thrown in `write` rather than with `Outcome::stopped`.
        const std::stop_token pipelineStop = pollOnlyInWrite ? std::stop_token() : stop.get_token();
        // A stop seen by the pipeline is a return value and not an exception. Polling again turns
        // it into the same cancelled error as a stop seen in `write`, and keeps the close and the
        // "Complete" report from being reached.
        if (Pipeline::run(stages, {.threads = threads}, pipelineStop) == Pipeline::Outcome::stopped) {
            throwIfCancelled(stop.get_token(), writer);
        }
        writer.close();
        reporter.reportComplete(rows);
    }
};

TEST(ParallelBatchPipelineOnFiles, ScrubsAFileAlikeOnEveryThreadCountAndReportsFromTheCaller) {
    testing::ScratchDirectory dir;
    const std::string input = generatedInput(20000);
    const auto in = dir.write("in.csv", input);
    const std::string expected = fakedSequentially(input);
    for (const std::size_t threads : {1, 2, 16}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const auto out = dir.file("out-" + std::to_string(threads) + ".csv");
        FileScrub scrub;
        std::stop_source stop;
        scrub.run(in, out, threads, stop);
        EXPECT_EQ(testing::readBytes(out), expected);
        EXPECT_EQ(testing::readBytes(in), input);

        EXPECT_EQ(scrub.reportThreads, std::set{std::this_thread::get_id()});
        // Makes sure the loop below has something to compare. The loop leaves out the last report,
        // which does not belong to a batch.
        ASSERT_GT(scrub.reports.size(), 2u);
        // One report per batch written, each from the writer's position; then "Complete".
        for (std::size_t i = 1; i + 1 < scrub.reports.size(); ++i) {
            EXPECT_GT(scrub.reports[i].bytesProcessed, scrub.reports[i - 1].bytesProcessed);
            EXPECT_GT(scrub.reports[i].rowsProcessed, scrub.reports[i - 1].rowsProcessed);
        }
        EXPECT_EQ(scrub.reports.back().currentTable, "Complete");
        EXPECT_EQ(scrub.reports.back().bytesProcessed, static_cast<std::int64_t>(input.size()));
        // One less than the lines in the file, as the last has no LF.
        EXPECT_EQ(scrub.reports.back().rowsProcessed, 20000);
    }
}

TEST(ParallelBatchPipelineOnFiles, ACancelledScrubLeavesNoOutputOnEveryThreadCount) {
    testing::ScratchDirectory dir;
    const auto in = dir.write("in.csv", generatedInput(20000));
    struct Case {
        std::size_t threads;
        std::size_t stopAfterBatch;
        bool pollOnlyInWrite;
    };
    std::vector<Case> cases;
    for (const std::size_t threads : {1, 2, 16}) {
        for (const std::size_t stopAfterBatch : {0, 40}) {
            for (const bool pollOnlyInWrite : {false, true}) cases.push_back({threads, stopAfterBatch, pollOnlyInWrite});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", stop after batch " +
                     std::to_string(c.stopAfterBatch) + (c.pollOnlyInWrite ? ", polled in write only" : ""));
        // All cases use the same output path, so a file left over by one of them would be noticed
        // at its check below.
        const auto out = dir.file("out.csv");
        FileScrub scrub;
        std::stop_source stop;
        try {
            scrub.run(in, out, c.threads, stop, c.stopAfterBatch, c.pollOnlyInWrite);
            // Without this line a scrub that ignored the stop would skip the catch block
            // unnoticed.
            ADD_FAILURE() << "the scrub completed";
        } catch (const VeilbrookError& error) {
            EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled);
        }
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_TRUE(scrub.reports.empty() || scrub.reports.back().currentTable != "Complete");
    }
}

}  // namespace
}  // namespace veilbrook
