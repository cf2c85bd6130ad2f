// Whole-file benchmark of the MySQL engine: generates a mariadb-dump style dump of at least
// 1 GiB (one table of twelve columns, three of them ruled: 25% of the cells) on tmpfs, copies
// it with cp for a baseline, inspects it, scrubs it on one thread without and with the rules,
// and prints throughput and the process's peak resident memory. The generated files are
// removed at the end.
//
//     veilbrook_mysql_scrub_bench [--size-mib N] [--dir PATH]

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

#include "Engines/MySQLStreamEngine.h"
#include "MySQLBenchDataGenerator.h"

namespace {

using veilbrook::bytesPerMB;

constexpr double memoryGoalMB = 64;
constexpr double throughputGoalMBPerSec = 300;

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

veilbrook::TableSchema customerTable() {
    veilbrook::TableSchema table;
    table.name = veilbrook::bench::customerTableName;
    for (const std::string_view name : veilbrook::bench::customerColumns) {
        veilbrook::ColumnRule rule;
        rule.columnName = name;
        if (name == "email") rule.strategy = veilbrook::ScrubStrategy::deterministicEmail;
        if (name == "full_name") rule.strategy = veilbrook::ScrubStrategy::fullName;
        if (name == "phone") rule.strategy = veilbrook::ScrubStrategy::phone;
        rule.isEnabled = rule.strategy != veilbrook::ScrubStrategy::keepAsIs;
        rule.preserveNull = true;
        table.columns.push_back(rule);
    }
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t sizeMiB = 1024;
    std::filesystem::path directory = "/dev/shm";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--size-mib") {
            sizeMiB = std::atoll(argv[i + 1]);
        } else if (option == "--dir") {
            directory = argv[i + 1];
        } else {
            std::cerr << "usage: " << argv[0] << " [--size-mib N] [--dir PATH]\n";
            return 2;
        }
    }

    const std::string stem = "veilbrook-mysql-bench-" + std::to_string(::getpid());
    const auto input = directory / (stem + ".sql");
    const auto copy = directory / (stem + "-cp.sql");
    const auto output = directory / (stem + "-scrubbed.sql");
    const GeneratedFiles cleanup({input, copy, output});

    try {
        auto start = std::chrono::steady_clock::now();
        const auto generated = veilbrook::bench::writeCustomerDump(input, sizeMiB * 1048576);
        const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
        std::printf("input      %.1f MB, %lld rows, 12 columns, 3 ruled (generated in %.2fs) in %s\n", inputMB,
                    static_cast<long long>(generated.rows), secondsSince(start), directory.c_str());

        start = std::chrono::steady_clock::now();
        if (std::system(("cp " + shellQuoted(input) + " " + shellQuoted(copy)).c_str()) != 0) {
            std::cerr << "cp failed\n";
            return 1;
        }
        const double copySeconds = secondsSince(start);
        std::filesystem::remove(copy);
        std::printf("cp         %.2fs  %.1f MB/s\n", copySeconds, inputMB / copySeconds);

        const double residentBeforeMB = peakResidentMB();
        start = std::chrono::steady_clock::now();
        const auto inspection = veilbrook::MySQLStreamEngine::inspect(input);
        const double inspectSeconds = secondsSince(start);
        std::printf("inspect    %.2fs  %.1f MB/s  (%.2fx the time of cp), %zu table(s), %lld rows\n", inspectSeconds,
                    inputMB / inspectSeconds, inspectSeconds / copySeconds, inspection.tables.size(),
                    inspection.tables.empty() ? 0LL : static_cast<long long>(inspection.tables[0].estimatedRowCount));

        const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
        const veilbrook::TableSchema table = customerTable();

        // The same pass without active rules: every INSERT is still parsed and counted, then
        // copied byte for byte; what the engine costs apart from the fakes.
        veilbrook::TableSchema unruled = table;
        for (auto& rule : unruled.columns) rule.isEnabled = false;
        start = std::chrono::steady_clock::now();
        veilbrook::MySQLStreamEngine::scrub(input, output, {unruled}, scrubber, {}, {});
        const double unruledSeconds = secondsSince(start);
        std::printf("no rules   %.2fs  %.1f MB/s  (%.2fx the time of cp)\n", unruledSeconds, inputMB / unruledSeconds,
                    unruledSeconds / copySeconds);

        start = std::chrono::steady_clock::now();
        const auto metrics = veilbrook::MySQLStreamEngine::scrub(input, output, {table}, scrubber, {}, {});
        const double scrubSeconds = secondsSince(start);
        const double throughput = inputMB / scrubSeconds;
        const double peakMB = peakResidentMB();
        std::printf("scrub      %.2fs  %.1f MB/s  (%.2fx the time of cp), %lld rows, %lld cells scrubbed, %.1f MB out\n",
                    scrubSeconds, throughput, scrubSeconds / copySeconds, static_cast<long long>(metrics.rowsProcessed),
                    static_cast<long long>(metrics.cellsScrubbed),
                    static_cast<double>(metrics.outputBytes) / bytesPerMB);
        std::printf("peak RSS   %.1f MB (%.1f MB before inspection and scrubs)\n", peakMB, residentBeforeMB);
        std::printf("goals      throughput >= %.0f MB/s: %s; peak RSS < %.0f MB: %s\n", throughputGoalMBPerSec,
                    throughput >= throughputGoalMBPerSec ? "met" : "MISSED", memoryGoalMB,
                    peakMB < memoryGoalMB ? "met" : "MISSED");
        std::printf("(MB = 1,048,576 bytes)\n");
    } catch (const std::exception& error) {
        std::cerr << "benchmark failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
