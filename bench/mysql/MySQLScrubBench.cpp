// Whole-file benchmark of the MySQL engine: generates a mariadb-dump style dump of at least
// 1 GiB (one table of twelve columns, three of them ruled: 25% of the cells) on tmpfs, copies
// it with cp for a baseline, inspects it, scrubs it on one thread without and with the rules,
// and prints throughput and the process's peak resident memory. The generated files are
// removed at the end.
//
//     veilbrook_mysql_scrub_bench [--size-mib N] [--dir PATH]

#include <chrono>
#include <string>
#include <string_view>

#include "BenchHarness.h"
#include "BenchReport.h"
#include "Engines/MySQLStreamEngine.h"
#include "MySQLBenchDataGenerator.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {

constexpr double memoryGoalMB = 64;
constexpr double throughputGoalMBPerSec = 300;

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

int run(const ScrubBenchOptions& options, const ScratchFiles& files) {
    auto start = std::chrono::steady_clock::now();
    const auto generated = writeCustomerDump(files.input(), options.sizeMiB * 1048576);
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input", "%.1f MB, %lld rows, 12 columns, 3 ruled (generated in %.2fs) in %s", inputMB,
             static_cast<long long>(generated.rows), secondsSince(start), options.directory.c_str());

    const auto copySeconds = copyBaseline(files, inputMB);
    if (!copySeconds) return 1;

    const double residentBeforeMB = peakResidentMB();
    start = std::chrono::steady_clock::now();
    const auto inspection = veilbrook::MySQLStreamEngine::inspect(files.input());
    const double inspectSeconds = secondsSince(start);
    printRow("inspect", "%.2fs  %.1f MB/s  (%.2fx the time of cp), %zu table(s), %lld rows", inspectSeconds,
             inputMB / inspectSeconds, inspectSeconds / *copySeconds, inspection.tables.size(),
             inspection.tables.empty() ? 0LL : static_cast<long long>(inspection.tables[0].estimatedRowCount));

    const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
    const veilbrook::TableSchema table = customerTable();

    // The same pass without active rules: every INSERT is still parsed and counted, then
    // copied byte for byte; what the engine costs apart from the fakes.
    veilbrook::TableSchema unruled = table;
    for (auto& rule : unruled.columns) rule.isEnabled = false;
    start = std::chrono::steady_clock::now();
    veilbrook::MySQLStreamEngine::scrub(files.input(), files.output(), {unruled}, scrubber, {}, {});
    printPassRow("no rules", inputMB, secondsSince(start), *copySeconds);

    start = std::chrono::steady_clock::now();
    const auto metrics = veilbrook::MySQLStreamEngine::scrub(files.input(), files.output(), {table}, scrubber, {}, {});
    const double scrubSeconds = secondsSince(start);
    const double throughput = inputMB / scrubSeconds;
    const double peakMB = peakResidentMB();
    printScrubRow(inputMB, scrubSeconds, *copySeconds, metrics);
    printPeakRow(peakMB, residentBeforeMB, "inspection and scrubs");
    printGoalsRow(throughput, throughputGoalMBPerSec, peakMB, memoryGoalMB);
    printUnitsNote();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv, {.engine = "mysql", .extension = ".sql"}, run);
}
