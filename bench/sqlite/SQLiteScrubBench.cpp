// Whole-file benchmark of the SQLite engine: generates a database of at least 500 MiB on tmpfs
// (its largest table with three ruled columns and a trigger; with --email-index also an index
// on one of the ruled columns, which every rewrite must then maintain), copies it
// with cp for a baseline, runs the scrub without active rules (backup and integrity check
// alone) and with the rules, and prints changed rows per second and the peak resident memory.
// The database is generated in a child process so the peak reflects the scrub alone. The
// generated files are removed at the end.
//
//     veilbrook_sqlite_scrub_bench [--size-mib N] [--dir PATH] [--email-index]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "Engines/SQLiteStreamEngine.h"
#include "SQLiteBenchDataGenerator.h"

namespace {

using veilbrook::bytesPerMB;

constexpr double memoryGoalMB = 128;
constexpr double changedRowsGoalPerSec = 1000000;

// Removes the benchmark's files, SQLite's side files included, however the run ends.
class GeneratedFiles {
public:
    explicit GeneratedFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
    ~GeneratedFiles() {
        for (const auto& path : paths_) {
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
                std::error_code ignored;
                std::filesystem::remove(path.string() + suffix, ignored);
            }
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

double peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0 / bytesPerMB;  // ru_maxrss is in KiB
}

std::string shellQuoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs the generator in a child process; returns false when it failed.
bool generateInChild(const std::filesystem::path& input, std::int64_t minimumBytes, bool indexEmail,
                     veilbrook::bench::GeneratedDatabase& generated) {
    int channel[2];
    if (::pipe(channel) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(channel[0]);
        int status = 0;
        try {
            const auto result = veilbrook::bench::writeCustomerDatabase(input, minimumBytes, indexEmail);
            if (::write(channel[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) status = 1;
        } catch (const std::exception& error) {
            std::cerr << "generation failed: " << error.what() << "\n";
            status = 1;
        }
        ::_exit(status);
    }
    ::close(channel[1]);
    const bool received = ::read(channel[0], &generated, sizeof generated) == static_cast<ssize_t>(sizeof generated);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

veilbrook::ColumnRule columnRule(std::string name, veilbrook::ScrubStrategy strategy) {
    veilbrook::ColumnRule rule;
    rule.columnName = std::move(name);
    rule.strategy = strategy;
    rule.isEnabled = strategy != veilbrook::ScrubStrategy::keepAsIs;
    rule.preserveNull = true;
    return rule;
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t sizeMiB = 512;
    std::filesystem::path directory = "/dev/shm";
    bool indexEmail = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--size-mib" && i + 1 < argc) {
            sizeMiB = std::atoll(argv[++i]);
        } else if (option == "--dir" && i + 1 < argc) {
            directory = argv[++i];
        } else if (option == "--email-index") {
            indexEmail = true;
        } else {
            std::cerr << "usage: " << argv[0] << " [--size-mib N] [--dir PATH] [--email-index]\n";
            return 2;
        }
    }

    const std::string stem = "veilbrook-sqlite-bench-" + std::to_string(::getpid());
    const auto input = directory / (stem + ".sqlite");
    const auto copy = directory / (stem + "-cp.sqlite");
    const auto output = directory / (stem + "-scrubbed.sqlite");
    const GeneratedFiles cleanup({input, copy, output});

    try {
        auto start = std::chrono::steady_clock::now();
        veilbrook::bench::GeneratedDatabase generated;
        if (!generateInChild(input, sizeMiB * 1048576, indexEmail, generated)) {
            std::cerr << "generation failed\n";
            return 1;
        }
        const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
        std::printf("input      %.1f MB, customers %lld rows (8 columns, 3 ruled, %s, 1 trigger), "
                    "orders %lld rows (generated in %.2fs) in %s\n",
                    inputMB, static_cast<long long>(generated.customerRows),
                    indexEmail ? "email indexed" : "no index",
                    static_cast<long long>(generated.orderRows), secondsSince(start), directory.c_str());

        start = std::chrono::steady_clock::now();
        if (std::system(("cp " + shellQuoted(input) + " " + shellQuoted(copy)).c_str()) != 0) {
            std::cerr << "cp failed\n";
            return 1;
        }
        const double copySeconds = secondsSince(start);
        std::filesystem::remove(copy);
        std::printf("cp         %.2fs  %.1f MB/s\n", copySeconds, inputMB / copySeconds);

        veilbrook::TableSchema customers;
        customers.name = "customers";
        customers.estimatedRowCount = generated.customerRows;
        customers.sourceKind = veilbrook::TableSourceKind::sqlite;
        customers.columns = {columnRule("id", veilbrook::ScrubStrategy::keepAsIs),
                             columnRule("email", veilbrook::ScrubStrategy::deterministicEmail),
                             columnRule("full_name", veilbrook::ScrubStrategy::fullName),
                             columnRule("phone", veilbrook::ScrubStrategy::phone),
                             columnRule("city", veilbrook::ScrubStrategy::keepAsIs),
                             columnRule("balance", veilbrook::ScrubStrategy::keepAsIs),
                             columnRule("avatar", veilbrook::ScrubStrategy::keepAsIs),
                             columnRule("created_at", veilbrook::ScrubStrategy::keepAsIs)};
        veilbrook::TableSchema orders;
        orders.name = "orders";
        orders.estimatedRowCount = generated.orderRows;
        orders.columns = {columnRule("id", veilbrook::ScrubStrategy::keepAsIs),
                          columnRule("customer_id", veilbrook::ScrubStrategy::keepAsIs),
                          columnRule("total_cents", veilbrook::ScrubStrategy::keepAsIs)};
        const veilbrook::DeterministicScrubber scrubber("benchmark-salt");

        // The backup, trigger handling and integrity check without any row rewritten.
        veilbrook::TableSchema unruled = customers;
        for (auto& rule : unruled.columns) rule.isEnabled = false;
        const double residentBeforeMB = peakResidentMB();
        start = std::chrono::steady_clock::now();
        veilbrook::SQLiteStreamEngine::scrub(input, output, {unruled, orders}, scrubber, {}, {});
        const double unruledSeconds = secondsSince(start);
        std::printf("no rules   %.2fs  %.1f MB/s  (%.2fx the time of cp)\n", unruledSeconds, inputMB / unruledSeconds,
                    unruledSeconds / copySeconds);

        std::int64_t reports = 0;
        start = std::chrono::steady_clock::now();
        const auto metrics = veilbrook::SQLiteStreamEngine::scrub(
            input, output, {customers, orders}, scrubber, [&](const veilbrook::ScrubProgress&) { ++reports; }, {});
        const double scrubSeconds = secondsSince(start);
        const double peakMB = peakResidentMB();
        // Every customer row changes: all three ruled values are rewritten.
        const double changedRowsPerSec = static_cast<double>(metrics.rowsProcessed) / scrubSeconds;
        const double rowPhaseSeconds = scrubSeconds - unruledSeconds;
        std::printf("scrub      %.2fs  %.1f MB/s, %lld rows, %lld cells scrubbed, %lld reports, %.1f MB out\n",
                    scrubSeconds, inputMB / scrubSeconds, static_cast<long long>(metrics.rowsProcessed),
                    static_cast<long long>(metrics.cellsScrubbed), static_cast<long long>(reports),
                    static_cast<double>(metrics.outputBytes) / bytesPerMB);
        std::printf("rows       %.0f changed rows/s over the whole scrub; %.0f rows/s in the row phase alone (%.2fs)\n",
                    changedRowsPerSec, static_cast<double>(metrics.rowsProcessed) / rowPhaseSeconds, rowPhaseSeconds);
        std::printf("peak RSS   %.1f MB (%.1f MB before the scrubs)\n", peakMB, residentBeforeMB);
        std::printf("goals      changed rows >= %.0f/s: %s; peak RSS < %.0f MB: %s\n", changedRowsGoalPerSec,
                    changedRowsPerSec >= changedRowsGoalPerSec ? "met" : "MISSED", memoryGoalMB,
                    peakMB < memoryGoalMB ? "met" : "MISSED");
        std::printf("(MB = 1,048,576 bytes)\n");
    } catch (const std::exception& error) {
        std::cerr << "benchmark failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
