/*
 * Measures one scrub at several thread counts and checks that the count does not change the
 * result. The ruled one-thread run comes first: its output is renamed to the reference, and its
 * time and metrics are the base for the later rows. Runs share one output path, so a file has to
 * be compared before the next scrub replaces it. Ruled outputs are held against the reference,
 * unruled ones against the input itself. The exit status depends on these comparisons, not on the
 * speed and memory goals, which are only printed.
 */
#include "ThreadScalingTable.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "BenchReport.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Platform/ResidentMemory.h"
#include "SpeedGoals.h"

namespace veilbrook::bench {

namespace {


struct ScrubRun {
    double seconds = 0;
    double peakResidentMB = 0;
    ScrubMetrics metrics;
};

// The resident memory of the process sampled every few milliseconds while a scrub runs: the
// process's recorded maximum would carry the largest run's peak into every later row.
class ResidentMemorySampler {
public:
    // Sampling starts on construction. If the scrub throws, the jthread's destructor asks the loop
    // to stop and joins it, so no thread is left behind.
    ResidentMemorySampler()
        : thread_([this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  sample();
                  // A peak that comes and goes between two samples is not seen. A stop request is
                  // noticed only after the current sleep.
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}

    // Can be called once only, since joining a second time throws. The extra sample after the join
    // gives a reading even when the scrub ended before the thread took one.
    double peakMB() {
        thread_.request_stop();
        thread_.join();
        sample();
        return peakMB_.load();
    }

private:
    void sample() {
        const double now = residentMemoryMB();
        double seen = peakMB_.load();
        // A failed exchange loads the current maximum into seen, so the loop ends once now is
        // stored or is no longer the larger.
        while (now > seen && !peakMB_.compare_exchange_weak(seen, now)) {}
    }

    // Must stay above thread_: members are built in order and destroyed in reverse, so the value
    // exists before the thread starts and until it has been joined.
    std::atomic<double> peakMB_{0};
    std::jthread thread_;
};

ScrubRun timed(const ThreadedScrub& scrub, bool withRules, std::size_t threads) {
    ResidentMemorySampler sampler;
    const auto start = std::chrono::steady_clock::now();
    ScrubRun run;
    run.metrics = scrub(withRules, threads);
    // Taken before peakMB, which may wait out the sampler's sleep and would add that to the
    // scrub's time.
    run.seconds = secondsSince(start);
    run.peakResidentMB = sampler.peakMB();
    return run;
}

bool sameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string command = "cmp -s '" + a.string() + "' '" + b.string() + "'";
    // cmp -s prints nothing and returns 0 only for equal files, so a file that cannot be read
    // counts as different.
    return std::system(command.c_str()) == 0;
}

}  // namespace

// The callbacks keep a reference to threadList, which must outlive the returned setup. The option
// only stores the text; turning it into counts is left to the caller.
ScrubBenchSetup threadTableBenchSetup(std::string_view engine, std::string_view extension, std::string& threadList) {
    return {.engine = engine,
            .extension = extension,
            .sideSuffixes = {".reference"},
            .moreOptions =
                [&threadList](OptionParser& parser) {
                    parser.value("--threads", "N,N,...", [&threadList](const char* list) { threadList = list; });
                }};
}

int runThreadTable(const ScratchFiles& files, const ThreadTableSetup& setup, const ThreadedScrub& scrub) {
    const std::size_t defaultThreads = ParallelBatchPipeline::defaultThreadCount();
    const double copyMBs = setup.inputMB / setup.copySeconds;
    const std::string rulesLabel(setup.rulesLabel);

    // The one-thread run is the reference every other run must equal.
    const std::filesystem::path reference = files.output().string() + ".reference";
    const ScrubRun single = timed(scrub, true, 1);
    // Renaming moves the file aside without copying it, and the next scrub then has to write an
    // output of its own.
    std::filesystem::rename(files.output(), reference);

    // The default count sits at index 0, which the loop relies on to pick out the run for the
    // goals line.
    std::vector<std::size_t> counts = {defaultThreads};
    counts.insert(counts.end(), setup.threadCounts.begin(), setup.threadCounts.end());
    std::printf("\n| rules | threads |   MB/s | ratio to cp | speed-up | of linear | peak RSS MB | same as 1 thread |\n"
                "|---|---|---|---|---|---|---|---|\n");
    bool allIdentical = true;
    bool memoryMet = true;
    double defaultRuledRatio = 0;
    const auto printLine = [&](const char* rules, std::size_t threads, const ScrubRun& run, const char* identical) {
        const double mbs = setup.inputMB / run.seconds;
        // If one thread takes 8 s and four take 2.5 s, the speed-up is 3.2 and its share of linear
        // 0.80.
        const double speedUp = single.seconds / run.seconds;
        std::printf("| %s | %zu | %.0f | %.2f | %.2f | %.2f | %.1f | %s |\n", rules, threads, mbs, mbs / copyMBs, speedUp,
                    speedUp / static_cast<double>(threads), run.peakResidentMB, identical);
        // One row at or over the goal leaves this false for the rest of the table.
        memoryMet = memoryMet && run.peakResidentMB < memoryGoalMB;
    };
    for (std::size_t index = 0; index < counts.size(); ++index) {
        const std::size_t threads = counts[index];
        // A 1 in the given list reuses the first measurement instead of scrubbing again.
        const ScrubRun run = threads == 1 && index > 0 ? single : timed(scrub, true, threads);
        // The metrics are compared first, so cmp reads the two files only when the figures already
        // agree.
        const bool identical = threads == 1 || (run.metrics == single.metrics && sameFiles(reference, files.output()));
        allIdentical = allIdentical && identical;
        // With cp at 1 s and this run at 1.6 s the ratio is 0.625, above the 0.5 asked of a ruled
        // scrub.
        if (index == 0) defaultRuledRatio = setup.inputMB / run.seconds / copyMBs;
        printLine(rulesLabel.c_str(), threads, run, verdict(identical));
    }
    const ScrubRun unruledDefault = timed(scrub, false, defaultThreads);
    // With no active rules a scrub should give back its input byte for byte, so the input serves
    // as the reference.
    const bool unruledIdentical = sameFiles(files.input(), files.output());
    printLine("none", defaultThreads, unruledDefault, verdict(unruledIdentical));
    printLine("none", 1, timed(scrub, false, 1), verdict(sameFiles(files.input(), files.output())));
    removeQuietly(reference);

    const double unruledRatio = setup.inputMB / unruledDefault.seconds / copyMBs;
    std::printf("\n");
    // This row shows the one-thread run, while the ratios in the goals row come from the default
    // thread count.
    printScrubRow(setup.inputMB, single.seconds, setup.copySeconds, single.metrics);
    printRow("goals",
             "default threads (%zu): with rules %.2f x cp >= %.1f: %s; without %.2f x cp >= %.1f: %s; "
             "peak RSS < %.0f MB: %s; outputs identical: %s",
             defaultThreads, defaultRuledRatio, ruledGoalOfCp, verdict(defaultRuledRatio >= ruledGoalOfCp),
             unruledRatio, unruledGoalOfCp, verdict(unruledRatio >= unruledGoalOfCp), memoryGoalMB,
             verdict(memoryMet), verdict(allIdentical && unruledIdentical));
    printUnitsNote();
    return allIdentical && unruledIdentical ? 0 : 1;
}

}  // namespace veilbrook::bench
