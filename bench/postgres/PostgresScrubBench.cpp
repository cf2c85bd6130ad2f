// Whole-file benchmark of the PostgreSQL engine: generates a plain dump of at least 1 GiB
// (COPY blocks, a quarter of the cells ruled) on tmpfs, copies it with cp for a baseline, and
// scrubs it on one thread without active rules and with them, printing throughput (best of three
// runs), CPU time and the process's peak resident memory. The generated files are removed at
// the end.
//
//     veilbrook_postgres_scrub_bench [--size-mib N] [--dir PATH]


#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "BenchReport.h"
#include "Engines/PostgresStreamEngine.h"
#include "PostgresBenchDataGenerator.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {

constexpr double memoryGoalMB = 64;
constexpr double ruledGoalMBPerSec = 400;
constexpr double unruledGoalMBPerSec = 1500;

// The best of a few runs: on a shared machine the fastest run is the one least disturbed.
struct Timing {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

constexpr int runsPerMeasurement = 3;

template <typename Run>
Timing bestOf(Run&& run) {
    Timing best;
    for (int i = 0; i < runsPerMeasurement; ++i) {
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        run();
        const Timing timing{secondsSince(start), cpuSeconds() - cpuStart};
        if (i == 0 || timing.wallSeconds < best.wallSeconds) best = timing;
    }
    return best;
}

veilbrook::TableSchema tableSchema(std::string name, std::vector<veilbrook::ColumnRule> columns) {
    veilbrook::TableSchema table;
    table.name = std::move(name);
    table.columns = std::move(columns);
    table.sourceKind = veilbrook::TableSourceKind::copy;
    return table;
}

// Two of the eight columns of each table are ruled: a quarter of all cells.
std::vector<veilbrook::TableSchema> benchTables(bool enabled) {
    using veilbrook::ScrubStrategy;
    return {tableSchema("public.customers", {benchRule("email", ScrubStrategy::deterministicEmail, enabled),
                                             benchRule("full_name", ScrubStrategy::fullName, enabled)}),
            tableSchema("public.orders", {benchRule("contact_phone", ScrubStrategy::phone, enabled),
                                          benchRule("shipping_address", ScrubStrategy::address, enabled)})};
}

int run(const ScrubBenchOptions& options, const ScratchFiles& files) {
    const auto start = std::chrono::steady_clock::now();
    const auto generated = writePostgresDump(files.input(), options.sizeMiB * 1048576);
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input", "%.1f MB, %lld COPY rows, 8 columns per table, 2 ruled (generated in %.2fs) in %s", inputMB,
             static_cast<long long>(generated.rows), secondsSince(start), options.directory.c_str());

    bool copied = true;
    const Timing copyTiming = bestOf([&] {
        copied = copied && copyWithCp(files.input(), files.copy());
        std::filesystem::remove(files.copy());
    });
    if (!copied) {
        std::cerr << "cp failed\n";
        return 1;
    }
    const double copySeconds = copyTiming.wallSeconds;
    printCopyRow(inputMB, copySeconds);

    const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
    const double residentBeforeMB = peakResidentMB();

    const auto unruledTables = benchTables(false);
    const Timing unruledTiming = bestOf([&] {
        veilbrook::PostgresStreamEngine::scrub(files.input(), files.output(), unruledTables, scrubber, {}, {});
    });
    const double unruled = inputMB / unruledTiming.wallSeconds;
    printRow("no rules", "%.2fs  %.1f MB/s  (%.2fx the time of cp; %.2fs CPU)", unruledTiming.wallSeconds, unruled,
             unruledTiming.wallSeconds / copySeconds, unruledTiming.cpuSeconds);

    const auto ruledTables = benchTables(true);
    veilbrook::ScrubMetrics metrics;
    const Timing ruledTiming = bestOf([&] {
        metrics = veilbrook::PostgresStreamEngine::scrub(files.input(), files.output(), ruledTables, scrubber, {}, {});
    });
    const double ruled = inputMB / ruledTiming.wallSeconds;
    const double peakMB = peakResidentMB();
    printRow("scrub",
             "%.2fs  %.1f MB/s  (%.2fx the time of cp; %.2fs CPU), %lld rows, %lld cells scrubbed, %.1f MB out",
             ruledTiming.wallSeconds, ruled, ruledTiming.wallSeconds / copySeconds, ruledTiming.cpuSeconds,
             static_cast<long long>(metrics.rowsProcessed), static_cast<long long>(metrics.cellsScrubbed),
             static_cast<double>(metrics.outputBytes) / bytesPerMB);
    printPeakRow(peakMB, residentBeforeMB, "the scrubs");
    printRow("goals", "with rules >= %.0f MB/s: %s; no rules >= %.0f MB/s: %s; peak RSS < %.0f MB: %s",
             ruledGoalMBPerSec, verdict(ruled >= ruledGoalMBPerSec), unruledGoalMBPerSec,
             verdict(unruled >= unruledGoalMBPerSec), memoryGoalMB, verdict(peakMB < memoryGoalMB));
    std::printf("(best of %d runs each; MB = 1,048,576 bytes)\n", runsPerMeasurement);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv, {.engine = "postgres", .extension = ".sql"}, run);
}
