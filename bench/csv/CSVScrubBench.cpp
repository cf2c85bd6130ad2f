// Whole-file benchmark of the CSV engine: generates a CSV of at least 1 GiB (ten columns, three
// of them ruled) on tmpfs, copies it with cp for a baseline, scrubs it on one thread without and
// with the rules, and prints throughput and the process's peak resident memory. The generated
// files are removed at the end.
//
//     veilbrook_csv_scrub_bench [--size-mib N] [--dir PATH]

#include <chrono>
#include <string>

#include "BenchHarness.h"
#include "BenchReport.h"
#include "CSVBenchDataGenerator.h"
#include "Engines/CSVStreamEngine.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {

constexpr double memoryGoalMB = 64;
constexpr double throughputGoalMBPerSec = 300;

int run(const ScrubBenchOptions& options, const ScratchFiles& files) {
    auto start = std::chrono::steady_clock::now();
    const auto generated = writeCustomerCSV(files.input(), options.sizeMiB * 1048576);
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input", "%.1f MB, %lld rows, 10 columns, 3 ruled (generated in %.2fs) in %s", inputMB,
             static_cast<long long>(generated.rows), secondsSince(start), options.directory.c_str());

    const auto copySeconds = copyBaseline(files, inputMB);
    if (!copySeconds) return 1;

    veilbrook::TableSchema table = customerTable();
    table.columns[2] = benchRule("email", veilbrook::ScrubStrategy::deterministicEmail, true);
    table.columns[3] = benchRule("full_name", veilbrook::ScrubStrategy::fullName, true);
    table.columns[4] = benchRule("phone", veilbrook::ScrubStrategy::phone, true);
    const veilbrook::DeterministicScrubber scrubber("benchmark-salt");

    // The same pass without active rules: what reading, splitting, formatting and writing cost
    // on their own, apart from the fakes.
    veilbrook::TableSchema unruled = table;
    for (auto& rule : unruled.columns) {
        rule.isEnabled = false;
    }
    const double residentBeforeMB = peakResidentMB();
    start = std::chrono::steady_clock::now();
    veilbrook::CSVStreamEngine::scrub(files.input(), files.output(), unruled, ',', false, scrubber, {}, {});
    printPassRow("no rules", inputMB, secondsSince(start), *copySeconds);

    start = std::chrono::steady_clock::now();
    const auto metrics =
        veilbrook::CSVStreamEngine::scrub(files.input(), files.output(), table, ',', false, scrubber, {}, {});
    const double scrubSeconds = secondsSince(start);
    const double throughput = inputMB / scrubSeconds;
    const double peakMB = peakResidentMB();
    printScrubRow(inputMB, scrubSeconds, *copySeconds, metrics);
    printPeakRow(peakMB, residentBeforeMB, "the scrub");
    printGoalsRow(throughput, throughputGoalMBPerSec, peakMB, memoryGoalMB);
    printUnitsNote();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv, {.engine = "csv", .extension = ".csv"}, run);
}
