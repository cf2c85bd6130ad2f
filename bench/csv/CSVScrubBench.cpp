// Whole-file benchmark of the CSV engine: generates a CSV of at least 1 GiB (ten columns, three
// of them ruled) on tmpfs, copies it with cp for a baseline, scrubs it without and with the rules
// at each thread count asked for (the scaling curve), then at the default thread count, and
// prints throughput, its ratio to cp and the process's peak resident memory. The generated files
// are removed at the end.
//
//     veilbrook_csv_scrub_bench [--size-mib N] [--dir PATH] [--threads N,N,...]

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "SpeedGoals.h"
#include "BenchHarness.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "CSVBenchDataGenerator.h"
#include "Engines/CSVStreamEngine.h"
#include "Engines/ParallelBatchPipeline.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {

// The throughput goal with rules, as a share of cp's.

std::vector<std::size_t> threadCounts;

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
    const auto timedScrub = [&](const veilbrook::TableSchema& rules, std::size_t threads) {
        const auto passStart = std::chrono::steady_clock::now();
        const auto metrics = veilbrook::CSVStreamEngine::scrub({.inputPath = files.input(),
                                                                .outputPath = files.output(),
                                                                .tables = {rules},
                                                                .scrubber = scrubber,
                                                                .threads = threads},
                                                               ',', false);
        return std::pair{secondsSince(passStart), metrics};
    };
    for (const std::size_t threads : threadCounts) {
        const std::string count = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        printPassRow("no rules, " + count, inputMB, timedScrub(unruled, threads).first, *copySeconds);
        printPassRow("3 ruled, " + count, inputMB, timedScrub(table, threads).first, *copySeconds);
    }

    const std::size_t defaultThreads = veilbrook::ParallelBatchPipeline::defaultThreadCount();
    printRow("default threads", "%zu", defaultThreads);
    printPassRow("no rules", inputMB, timedScrub(unruled, defaultThreads).first, *copySeconds);
    const auto [scrubSeconds, metrics] = timedScrub(table, defaultThreads);
    const double throughput = inputMB / scrubSeconds;
    const double peakMB = peakResidentMB();
    printScrubRow(inputMB, scrubSeconds, *copySeconds, metrics);
    printPeakRow(peakMB, residentBeforeMB, "the scrubs");
    printGoalsRow(throughput, ruledGoalOfCp * inputMB / *copySeconds, peakMB, memoryGoalMB);
    printUnitsNote();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv,
                         {.engine = "csv",
                          .extension = ".csv",
                          .moreOptions =
                              [](OptionParser& parser) {
                                  parser.value("--threads", "N,N,...", [](const char* list) {
                                      threadCounts = parseThreadCounts(list);
                                  });
                              }},
                         run);
}
