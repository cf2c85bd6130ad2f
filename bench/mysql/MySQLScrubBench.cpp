// Whole-file benchmark of the MySQL engine: generates a mariadb-dump style dump of at least
// 1 GiB (one table of twelve columns, three of them ruled: 25% of the cells) on tmpfs, copies
// it with cp for a baseline, inspects it at the default threads, then scrubs it with the rules
// at the default threads and at each count of --threads, and without active rules at the
// default threads and on one thread. Prints each run's throughput, its ratio to cp, its
// speed-up over one thread and its peak resident memory (sampled while it runs), and checks
// that every run with the rules writes the bytes and figures of the one-thread run. The
// generated files are removed at the end.
//
//     veilbrook_mysql_scrub_bench [--size-mib N] [--dir PATH] [--threads 1,2,4,8,12,16]

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "BenchHarness.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/ParallelBatchPipeline.h"
#include "MySQLBenchDataGenerator.h"
#include "ThreadScalingTable.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {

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

int run(const ScrubBenchOptions& options, const ScratchFiles& files) {
    const std::vector<std::size_t> threadCounts = parseThreadCounts(threadList);
    auto start = std::chrono::steady_clock::now();
    const auto generated = writeCustomerDump(files.input(), options.sizeMiB * 1048576);
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input", "%.1f MB, %lld rows, 12 columns, 3 ruled (generated in %.2fs) in %s", inputMB,
             static_cast<long long>(generated.rows), secondsSince(start), options.directory.c_str());

    const auto copySeconds = copyBaseline(files, inputMB);
    if (!copySeconds) return 1;

    start = std::chrono::steady_clock::now();
    const auto inspection =
        veilbrook::MySQLStreamEngine::inspect(files.input(), veilbrook::ParallelBatchPipeline::defaultThreadCount());
    const double inspectSeconds = secondsSince(start);
    printRow("inspect", "%.2fs  %.1f MB/s  (%.2fx the time of cp), %zu table(s), %lld rows", inspectSeconds,
             inputMB / inspectSeconds, inspectSeconds / *copySeconds, inspection.tables.size(),
             inspection.tables.empty() ? 0LL : static_cast<long long>(inspection.tables[0].estimatedRowCount));

    const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
    const veilbrook::TableSchema table = customerTable();
    veilbrook::TableSchema unruled = table;
    for (auto& rule : unruled.columns) rule.isEnabled = false;
    return runThreadTable(
        files, {.inputMB = inputMB, .copySeconds = *copySeconds, .rulesLabel = "3 ruled", .threadCounts = threadCounts},
        [&](bool withRules, std::size_t threads) {
            return veilbrook::MySQLStreamEngine::scrub({.inputPath = files.input(),
                                                        .outputPath = files.output(),
                                                        .tables = {withRules ? table : unruled},
                                                        .scrubber = scrubber,
                                                        .threads = threads});
        });
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv, threadTableBenchSetup("mysql", ".sql", threadList), run);
}
