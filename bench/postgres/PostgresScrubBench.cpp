// Whole-file benchmark of the PostgreSQL engine: generates a plain dump of at least 1 GiB
// (COPY blocks, a quarter of the cells ruled) on tmpfs, copies it with cp for a baseline, and
// scrubs it on one thread without active rules and with them, printing throughput (best of three
// runs), CPU time and the process's peak resident memory. The generated files are removed at
// the end.
//
//     veilbrook_postgres_scrub_bench [--size-mib N] [--dir PATH]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "Engines/PostgresStreamEngine.h"
#include "PostgresBenchDataGenerator.h"

namespace {

using veilbrook::bytesPerMB;

constexpr double memoryGoalMB = 64;
constexpr double ruledGoalMBPerSec = 400;
constexpr double unruledGoalMBPerSec = 1500;

// Removes the benchmark's files however the run ends.
class GeneratedFiles {
public:
    explicit GeneratedFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
    ~GeneratedFiles() {
        for (const auto& path : paths_) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    GeneratedFiles(const GeneratedFiles&) = delete;
    GeneratedFiles& operator=(const GeneratedFiles&) = delete;

private:
    std::vector<std::filesystem::path> paths_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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

double peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0 / bytesPerMB;  // ru_maxrss is in KiB
}

std::string shellQuoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

veilbrook::ColumnRule columnRule(std::string name, veilbrook::ScrubStrategy strategy, bool enabled) {
    veilbrook::ColumnRule rule;
    rule.columnName = std::move(name);
    rule.strategy = strategy;
    rule.isEnabled = enabled;
    rule.preserveNull = true;
    return rule;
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
    return {tableSchema("public.customers", {columnRule("email", ScrubStrategy::deterministicEmail, enabled),
                                             columnRule("full_name", ScrubStrategy::fullName, enabled)}),
            tableSchema("public.orders", {columnRule("contact_phone", ScrubStrategy::phone, enabled),
                                          columnRule("shipping_address", ScrubStrategy::address, enabled)})};
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t sizeMiB = 1024;
    std::filesystem::path directory = "/dev/shm";
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        if (i + 1 < argc && option == "--size-mib") {
            sizeMiB = std::atoll(argv[i + 1]);
        } else if (i + 1 < argc && option == "--dir") {
            directory = argv[i + 1];
        } else {
            std::cerr << "usage: " << argv[0] << " [--size-mib N] [--dir PATH]\n";
            return 2;
        }
    }

    const std::string stem = "veilbrook-postgres-bench-" + std::to_string(::getpid());
    const auto input = directory / (stem + ".sql");
    const auto copy = directory / (stem + "-cp.sql");
    const auto output = directory / (stem + "-scrubbed.sql");
    const GeneratedFiles cleanup({input, copy, output});

    try {
        auto start = std::chrono::steady_clock::now();
        const auto generated = veilbrook::bench::writePostgresDump(input, sizeMiB * 1048576);
        const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
        std::printf("input      %.1f MB, %lld COPY rows, 8 columns per table, 2 ruled (generated in %.2fs) in %s\n",
                    inputMB, static_cast<long long>(generated.rows), secondsSince(start), directory.c_str());

        bool copied = true;
        const Timing copyTiming = bestOf([&] {
            copied = copied && std::system(("cp " + shellQuoted(input) + " " + shellQuoted(copy)).c_str()) == 0;
            std::filesystem::remove(copy);
        });
        if (!copied) {
            std::cerr << "cp failed\n";
            return 1;
        }
        const double copySeconds = copyTiming.wallSeconds;
        std::printf("cp         %.2fs  %.1f MB/s\n", copySeconds, inputMB / copySeconds);

        const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
        const double residentBeforeMB = peakResidentMB();

        const auto unruledTables = benchTables(false);
        const Timing unruledTiming = bestOf(
            [&] { veilbrook::PostgresStreamEngine::scrub(input, output, unruledTables, scrubber, {}, {}); });
        const double unruled = inputMB / unruledTiming.wallSeconds;
        std::printf("no rules   %.2fs  %.1f MB/s  (%.2fx the time of cp; %.2fs CPU)\n", unruledTiming.wallSeconds,
                    unruled, unruledTiming.wallSeconds / copySeconds, unruledTiming.cpuSeconds);

        const auto ruledTables = benchTables(true);
        veilbrook::PostgresStreamEngine::ScrubMetrics metrics;
        const Timing ruledTiming = bestOf(
            [&] { metrics = veilbrook::PostgresStreamEngine::scrub(input, output, ruledTables, scrubber, {}, {}); });
        const double ruled = inputMB / ruledTiming.wallSeconds;
        const double peakMB = peakResidentMB();
        std::printf("scrub      %.2fs  %.1f MB/s  (%.2fx the time of cp; %.2fs CPU), %lld rows, %lld cells scrubbed, "
                    "%.1f MB out\n",
                    ruledTiming.wallSeconds, ruled, ruledTiming.wallSeconds / copySeconds, ruledTiming.cpuSeconds,
                    static_cast<long long>(metrics.rowsProcessed), static_cast<long long>(metrics.cellsScrubbed),
                    static_cast<double>(metrics.outputBytes) / bytesPerMB);
        std::printf("peak RSS   %.1f MB (%.1f MB before the scrubs)\n", peakMB, residentBeforeMB);
        std::printf("goals      with rules >= %.0f MB/s: %s; no rules >= %.0f MB/s: %s; peak RSS < %.0f MB: %s\n",
                    ruledGoalMBPerSec, ruled >= ruledGoalMBPerSec ? "met" : "MISSED", unruledGoalMBPerSec,
                    unruled >= unruledGoalMBPerSec ? "met" : "MISSED", memoryGoalMB,
                    peakMB < memoryGoalMB ? "met" : "MISSED");
        std::printf("(best of %d runs each; MB = 1,048,576 bytes)\n", runsPerMeasurement);
    } catch (const std::exception& error) {
        std::cerr << "benchmark failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
