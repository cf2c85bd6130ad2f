// Whole-file benchmark of the MySQL engine: generates a mariadb-dump style dump of at least
// 1 GiB (one table of twelve columns, three of them ruled: 25% of the cells) on tmpfs, copies
// it with cp for a baseline, inspects it, then scrubs it with the rules at the default threads
// and at each count of --threads, and without active rules at the default threads and on one
// thread. Prints each run's throughput, its ratio to cp, its speed-up over one thread and its
// peak resident memory (sampled while it runs), and checks that every run with the rules writes
// the bytes and figures of the one-thread run. The generated files are removed at the end.
//
//     veilbrook_mysql_scrub_bench [--size-mib N] [--dir PATH] [--threads 1,2,4,8,12,16]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchHarness.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/ParallelBatchPipeline.h"
#include "MySQLBenchDataGenerator.h"
#include "Platform/ResidentMemory.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {

constexpr double memoryGoalMB = 128;
constexpr double ruledGoalOfCp = 0.5;
constexpr double unruledGoalOfCp = 0.8;

std::string threadList = "1,2,4,8,12,16";

veilbrook::TableSchema customerTable() {
    veilbrook::TableSchema table;
    table.name = customerTableName;
    for (const std::string_view name : customerColumns) {
        auto strategy = veilbrook::ScrubStrategy::keepAsIs;
        if (name == "email") strategy = veilbrook::ScrubStrategy::deterministicEmail;
        if (name == "full_name") strategy = veilbrook::ScrubStrategy::fullName;
        if (name == "phone") strategy = veilbrook::ScrubStrategy::phone;
        table.columns.push_back(
            benchRule(std::string(name), strategy, strategy != veilbrook::ScrubStrategy::keepAsIs));
    }
    return table;
}

struct ScrubRun {
    double seconds = 0;
    double peakResidentMB = 0;
    veilbrook::ScrubMetrics metrics;
};

// The resident memory of the process sampled every few milliseconds while a scrub runs: the
// process's recorded maximum would carry the largest run's peak into every later row.
class ResidentMemorySampler {
public:
    ResidentMemorySampler()
        : thread_([this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}

    double peakMB() {
        thread_.request_stop();
        thread_.join();
        sample();
        return peakMB_.load();
    }

private:
    void sample() {
        const double now = veilbrook::residentMemoryMB();
        double seen = peakMB_.load();
        while (now > seen && !peakMB_.compare_exchange_weak(seen, now)) {}
    }

    std::atomic<double> peakMB_{0};
    std::jthread thread_;
};

ScrubRun scrub(const ScratchFiles& files, const veilbrook::TableSchema& table,
               const veilbrook::DeterministicScrubber& scrubber, std::size_t threads) {
    ResidentMemorySampler sampler;
    const auto start = std::chrono::steady_clock::now();
    ScrubRun run;
    run.metrics = veilbrook::MySQLStreamEngine::scrub(files.input(), files.output(), {table}, scrubber, {}, {}, threads);
    run.seconds = secondsSince(start);
    run.peakResidentMB = sampler.peakMB();
    return run;
}

bool sameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string command = "cmp -s '" + a.string() + "' '" + b.string() + "'";
    return std::system(command.c_str()) == 0;
}

int run(const ScrubBenchOptions& options, const ScratchFiles& files) {
    const std::vector<std::size_t> threadCounts = parseThreadCounts(threadList);
    const std::size_t defaultThreads = veilbrook::ParallelBatchPipeline::defaultThreadCount();
    auto start = std::chrono::steady_clock::now();
    const auto generated = writeCustomerDump(files.input(), options.sizeMiB * 1048576);
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input", "%.1f MB, %lld rows, 12 columns, 3 ruled (generated in %.2fs) in %s", inputMB,
             static_cast<long long>(generated.rows), secondsSince(start), options.directory.c_str());

    const auto copySeconds = copyBaseline(files, inputMB);
    if (!copySeconds) return 1;
    const double copyMBs = inputMB / *copySeconds;

    start = std::chrono::steady_clock::now();
    const auto inspection = veilbrook::MySQLStreamEngine::inspect(files.input());
    const double inspectSeconds = secondsSince(start);
    printRow("inspect", "%.2fs  %.1f MB/s  (%.2fx the time of cp), %zu table(s), %lld rows", inspectSeconds,
             inputMB / inspectSeconds, inspectSeconds / *copySeconds, inspection.tables.size(),
             inspection.tables.empty() ? 0LL : static_cast<long long>(inspection.tables[0].estimatedRowCount));

    const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
    const veilbrook::TableSchema table = customerTable();
    veilbrook::TableSchema unruled = table;
    for (auto& rule : unruled.columns) rule.isEnabled = false;

    // The one-thread run is the reference every other run must equal.
    const std::filesystem::path reference = files.output().string() + ".reference";
    const ScrubRun single = scrub(files, table, scrubber, 1);
    std::filesystem::rename(files.output(), reference);

    std::vector<std::size_t> counts = {defaultThreads};
    counts.insert(counts.end(), threadCounts.begin(), threadCounts.end());
    std::printf("\n| rules | threads |   MB/s | ratio to cp | speed-up | of linear | peak RSS MB | same as 1 thread |\n"
                "|---|---|---|---|---|---|---|---|\n");
    bool allIdentical = true;
    bool memoryMet = true;
    double defaultRuledRatio = 0;
    const auto printLine = [&](const char* rules, std::size_t threads, const ScrubRun& run, const char* identical) {
        const double mbs = inputMB / run.seconds;
        const double speedUp = single.seconds / run.seconds;
        std::printf("| %s | %zu | %.0f | %.2f | %.2f | %.2f | %.1f | %s |\n", rules, threads, mbs, mbs / copyMBs, speedUp,
                    speedUp / static_cast<double>(threads), run.peakResidentMB, identical);
        memoryMet = memoryMet && run.peakResidentMB < memoryGoalMB;
    };
    for (std::size_t index = 0; index < counts.size(); ++index) {
        const std::size_t threads = counts[index];
        const ScrubRun run = threads == 1 && index > 0 ? single : scrub(files, table, scrubber, threads);
        const bool identical = threads == 1 || (run.metrics == single.metrics && sameFiles(reference, files.output()));
        allIdentical = allIdentical && identical;
        if (index == 0) defaultRuledRatio = inputMB / run.seconds / copyMBs;
        printLine("3 ruled", threads, run, verdict(identical));
    }
    const ScrubRun unruledDefault = scrub(files, unruled, scrubber, defaultThreads);
    const bool unruledIdentical = sameFiles(files.input(), files.output());
    printLine("none", defaultThreads, unruledDefault, verdict(unruledIdentical));
    printLine("none", 1, scrub(files, unruled, scrubber, 1), verdict(sameFiles(files.input(), files.output())));
    veilbrook::bench::removeQuietly(reference);

    const double unruledRatio = inputMB / unruledDefault.seconds / copyMBs;
    std::printf("\n");
    printScrubRow(inputMB, single.seconds, *copySeconds, single.metrics);
    printRow("goals",
             "default threads (%zu): with rules %.2f x cp >= %.1f: %s; without %.2f x cp >= %.1f: %s; "
             "peak RSS < %.0f MB: %s; outputs identical: %s",
             defaultThreads, defaultRuledRatio, ruledGoalOfCp, verdict(defaultRuledRatio >= ruledGoalOfCp),
             unruledRatio, unruledGoalOfCp, verdict(unruledRatio >= unruledGoalOfCp), memoryGoalMB,
             verdict(memoryMet), verdict(allIdentical && unruledIdentical));
    printUnitsNote();
    return allIdentical && unruledIdentical ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv,
                         {.engine = "mysql",
                          .extension = ".sql",
                          .sideSuffixes = {".reference"},
                          .moreOptions =
                              [](OptionParser& parser) {
                                  parser.value("--threads", "N,N,...", [](const char* list) { threadList = list; });
                              }},
                         run);
}
