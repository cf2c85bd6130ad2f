// Whole-file benchmark of the SQLite engine: generates a database of at least 500 MiB on tmpfs
// (its largest table with three ruled columns and a trigger; with --email-index also an index
// on one of the ruled columns, which the rewrite drops and builds again), copies it with cp for a
// baseline, runs the scrub without active rules (a page copy, its rebuild and the integrity check
// alone) and with the rules, and prints changed rows per second, what a VACUUM of a file of that
// size costs for comparison (a scrub with rules builds its output afresh instead) and the peak
// resident memory.
// The database is generated in a child process so the peak reflects the scrub alone. The
// generated files are removed at the end.
//
//     veilbrook_sqlite_scrub_bench [--size-mib N | --rows N] [--dir PATH] [--email-index]

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "SpeedGoals.h"
#include "BenchHarness.h"
#include "BenchReport.h"
#include "Engines/SQLiteStreamEngine.h"
#include "Platform/SqliteHandle.h"
#include "SQLiteBenchDataGenerator.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {


// Runs the generator in a child process; returns false when it failed.
bool generateInChild(const std::filesystem::path& input, std::int64_t minimumBytes, bool indexEmail,
                     std::int64_t customerRows, GeneratedDatabase& generated) {
    int channel[2];
    if (::pipe(channel) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(channel[0]);
        int status = 0;
        try {
            const auto result = writeCustomerDatabase(input, minimumBytes, indexEmail, customerRows);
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

// Enabled unless it keeps the value as it is.
veilbrook::ColumnRule columnRule(std::string name, veilbrook::ScrubStrategy strategy) {
    return benchRule(std::move(name), strategy, strategy != veilbrook::ScrubStrategy::keepAsIs);
}

// Seconds a VACUUM of `path` takes, for comparison with the scrub's own rebuild; negative when it
// failed.
double vacuumSeconds(const std::filesystem::path& path) {
    veilbrook::sqlite::OpenResult opened = veilbrook::sqlite::open(path, SQLITE_OPEN_READWRITE);
    if (!opened.ok()) return -1;
    veilbrook::sqlite::exec(opened.db.get(), "PRAGMA journal_mode = OFF;");
    const auto start = std::chrono::steady_clock::now();
    if (veilbrook::sqlite::exec(opened.db.get(), "VACUUM;")) return -1;
    return secondsSince(start);
}

int run(const ScrubBenchOptions& options, const ScratchFiles& files, bool indexEmail, std::int64_t customerRows) {
    auto start = std::chrono::steady_clock::now();
    GeneratedDatabase generated;
    if (!generateInChild(files.input(), options.sizeMiB * 1048576, indexEmail, customerRows, generated)) {
        std::cerr << "generation failed\n";
        return 1;
    }
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input",
             "%.1f MB, customers %lld rows (8 columns, 3 ruled, %s, 1 trigger), orders %lld rows (generated in %.2fs) "
             "in %s",
             inputMB, static_cast<long long>(generated.customerRows), indexEmail ? "email indexed" : "no index",
             static_cast<long long>(generated.orderRows), secondsSince(start), options.directory.c_str());

    const auto copySeconds = copyBaseline(files, inputMB);
    if (!copySeconds) return 1;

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

    // The page copy, its rebuild and the integrity check without any row rewritten.
    veilbrook::TableSchema unruled = customers;
    for (auto& rule : unruled.columns) rule.isEnabled = false;
    const double residentBeforeMB = peakResidentMB();
    start = std::chrono::steady_clock::now();
    veilbrook::SQLiteStreamEngine::scrub(
        {.inputPath = files.input(), .outputPath = files.output(), .tables = {unruled, orders}, .scrubber = scrubber});
    const double unruledSeconds = secondsSince(start);
    printPassRow("no rules", inputMB, unruledSeconds, *copySeconds);

    std::int64_t reports = 0;
    start = std::chrono::steady_clock::now();
    const auto metrics = veilbrook::SQLiteStreamEngine::scrub({.inputPath = files.input(),
                                                               .outputPath = files.output(),
                                                               .tables = {customers, orders},
                                                               .scrubber = scrubber,
                                                               .onProgress = [&](const veilbrook::ScrubProgress&) {
                                                                   ++reports;
                                                               }});
    const double scrubSeconds = secondsSince(start);
    const double peakMB = peakResidentMB();
    // Every customer row changes: all three ruled values are rewritten.
    const double changedRowsPerSec = static_cast<double>(metrics.rowsProcessed) / scrubSeconds;
    const double rowPhaseSeconds = scrubSeconds - unruledSeconds;
    printRow("scrub", "%.2fs  %.1f MB/s, %lld rows, %lld cells scrubbed, %lld reports, %.1f MB out", scrubSeconds,
             inputMB / scrubSeconds, static_cast<long long>(metrics.rowsProcessed),
             static_cast<long long>(metrics.cellsScrubbed), static_cast<long long>(reports),
             static_cast<double>(metrics.outputBytes) / bytesPerMB);
    printRow("rows", "%.0f changed rows/s over the whole scrub; %.0f rows/s in the row phase alone (%.2fs)",
             changedRowsPerSec, static_cast<double>(metrics.rowsProcessed) / rowPhaseSeconds, rowPhaseSeconds);
    printPeakRow(peakMB, residentBeforeMB, "the scrubs");
    const double vacuum = vacuumSeconds(files.output());
    printRow("vacuum", "%.2fs for a VACUUM of the %.1f MB output, for comparison", vacuum,
             static_cast<double>(metrics.outputBytes) / bytesPerMB);
    printRow("goals", "changed rows >= %.0f/s: %s; peak RSS < %.0f MB: %s", sqliteChangedRowsGoalPerSec,
             verdict(changedRowsPerSec >= sqliteChangedRowsGoalPerSec), memoryGoalMB, verdict(peakMB < memoryGoalMB));
    printUnitsNote();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool indexEmail = false;
    std::int64_t customerRows = 0;
    const ScrubBenchSetup setup{
        .engine = "sqlite",
        .extension = ".sqlite",
        .defaultSizeMiB = 512,
        .sideSuffixes = {"-journal", "-wal", "-shm"},  // SQLite's own files beside the database
        .moreOptions = [&](OptionParser& parser) { 
            parser.flag("--email-index", indexEmail).integer("--rows", customerRows);
        },
    };
    return runScrubBench(argc, argv, setup, [&](const ScrubBenchOptions& options, const ScratchFiles& files) {
        return run(options, files, indexEmail, customerRows);
    });
}
