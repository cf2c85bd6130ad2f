// Whole-file benchmark of the PostgreSQL engine: generates a plain dump of at least 1 GiB
// (COPY blocks, a quarter of the cells ruled) on tmpfs, copies it with cp for a baseline, then
// scrubs it with the rules at the default threads and at each count of --threads, and without
// active rules at the default threads and on one thread, next to cp (see ThreadScalingTable.h).
// The generated files are removed at the end.
//
//     veilbrook_postgres_scrub_bench [--size-mib N] [--dir PATH] [--threads 1,2,4,8,12,16]

#include <chrono>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "Engines/PostgresStreamEngine.h"
#include "PostgresBenchDataGenerator.h"
#include "ThreadScalingTable.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {

std::string threadList = "1,2,4,8,12,16";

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
    const std::vector<std::size_t> threadCounts = parseThreadCounts(threadList);
    const auto start = std::chrono::steady_clock::now();
    const auto generated = writePostgresDump(files.input(), options.sizeMiB * 1048576);
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input", "%.1f MB, %lld COPY rows, 8 columns per table, 2 ruled (generated in %.2fs) in %s", inputMB,
             static_cast<long long>(generated.rows), secondsSince(start), options.directory.c_str());

    const auto copySeconds = copyBaseline(files, inputMB);
    if (!copySeconds) return 1;

    const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
    const auto ruledTables = benchTables(true);
    const auto unruledTables = benchTables(false);
    return runThreadTable(
        files,
        {.inputMB = inputMB, .copySeconds = *copySeconds, .rulesLabel = "2 of 8 ruled", .threadCounts = threadCounts},
        [&](bool withRules, std::size_t threads) {
            return veilbrook::PostgresStreamEngine::scrub({.inputPath = files.input(),
                                                           .outputPath = files.output(),
                                                           .tables = withRules ? ruledTables : unruledTables,
                                                           .scrubber = scrubber,
                                                           .threads = threads});
        });
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv, threadTableBenchSetup("postgres", ".sql", threadList), run);
}
