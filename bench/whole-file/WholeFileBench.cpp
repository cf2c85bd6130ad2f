// Whole-file benchmark of the headless runner: for each input format, generates a file once into
// a cache on tmpfs (1 GiB per text format; SQLite files of 2 M customer rows, one without and one
// with an index on a ruled column), times cp of it on the same tmpfs, runs
// `veilbrook-headless scrub --preset devStaging` on it at the runner's default threads and at
// each count of --threads, and each text format once more with a recipe that leaves every column
// alone. Prints one table of throughput, ratio to cp, thread count, peak resident memory and
// cells scrubbed, then the goals and the scaling curve over the counts. Outputs are removed after
// each run; the cache is kept for the next one unless --remove-cache is given.
//
//     veilbrook_whole_file_bench --headless PATH [--cache DIR] [--size-mib N] [--sqlite-rows N]
//                                [--threads N,N,...] [--remove-cache]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchHarness.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "CSVBenchDataGenerator.h"
#include "DumpBenchDataGenerator.h"
#include "SQLiteBenchDataGenerator.h"
#include "SpeedGoals.h"
#include "Engines/VeilbrookCoordinator.h"
#include "Models/ScrubRecipe.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veilbrook::bench::removeQuietly;
constexpr double mebibyte = 1048576.0;
constexpr int copyAttempts = 3;

struct ChildRun {
    int exitStatus = -1;
    double seconds = 0;
    double peakResidentMiB = 0;
};

// Runs a program with standard output and error sent to files; waits for it and reads its
// resource usage.
ChildRun runChild(const std::vector<std::string>& arguments, const fs::path& stdoutFile, const fs::path& stderrFile) {
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "cannot start " + arguments.front());
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        throw std::system_error(errno, std::generic_category(), "wait4");
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakResidentMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    return run;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Input {
    std::string label;
    std::string fileName;
    std::function<void(const fs::path&)> generate;
    // A text format, also run without active rules.
    bool text = true;
};

// Generated under a temporary name and renamed, so an interrupted generation is never reused.
fs::path cachedInput(const fs::path& cache, const Input& input) {
    const fs::path path = cache / input.fileName;
    if (fs::exists(path)) return path;
    const fs::path partial = cache / ("." + input.fileName + ".partial");
    removeQuietly(partial);
    std::cerr << "generating " << path << " ..." << std::endl;
    input.generate(partial);
    fs::rename(partial, path);
    return path;
}

// A recipe that leaves every column of the input alone, written next to it once.
fs::path cachedNoRulesRecipe(const fs::path& cache, const fs::path& source) {
    const fs::path path = cache / (source.filename().string() + ".no-rules.veilbrook.json");
    if (fs::exists(path)) return path;
    veilbrook::DumpInspectionResult inspection = veilbrook::VeilbrookCoordinator::runInspection(source);
    for (veilbrook::TableSchema& table : inspection.tables) {
        for (veilbrook::ColumnRule& column : table.columns) {
            column.strategy = veilbrook::ScrubStrategy::keepAsIs;
            column.isEnabled = false;
        }
    }
    veilbrook::ScrubRecipe::make(inspection.format, "whole-file bench", inspection.tables).writeToFile(path);
    return path;
}

struct Measured {
    std::string label;
    // A text format: its scrub runs on the pipeline, which the scaling goal holds to.
    bool text = true;
    std::string threads;  // empty: the runner's default
    bool withRules = true;
    double scrubMBs = 0;
    double wholeRunMBs = 0;
    double copyMBs = 0;
    double rowsPerSecond = 0;
    double peakResidentMiB = 0;
};

void printGoals(const std::vector<Measured>& runs) {
    using veilbrook::bench::verdict;
    std::cout << "\n| goal (whole command, default threads) | measured | goal | |\n|---|---:|---:|---|\n";
    bool memoryMet = true;
    for (const Measured& run : runs) {
        memoryMet = memoryMet && run.peakResidentMiB < veilbrook::bench::memoryGoalMB;
        if (!run.threads.empty()) continue;
        char line[256];
        if (run.label.starts_with("SQLite")) {
            const bool indexed = run.label.find("index") != std::string::npos;
            std::snprintf(line, sizeof line, "| %s, changed rows/s | %.0f | %s | %s |", run.label.c_str(),
                          run.rowsPerSecond, indexed ? "reported" : ">= 1000000",
                          indexed ? "" : verdict(run.rowsPerSecond >= veilbrook::bench::sqliteChangedRowsGoalPerSec));
        } else {
            const double goal = run.withRules ? veilbrook::bench::ruledGoalOfCp : veilbrook::bench::unruledGoalOfCp;
            const double ratio = run.wholeRunMBs / run.copyMBs;
            std::snprintf(line, sizeof line, "| %s%s, x cp | %.2f | >= %.1f | %s |", run.label.c_str(),
                          run.withRules ? "" : ", no rules", ratio, goal, verdict(ratio >= goal));
        }
        std::cout << line << '\n';
    }
    std::cout << "| peak RSS of every run, MiB | | < " << veilbrook::bench::memoryGoalMB << " | " << verdict(memoryMet)
              << " |\n";
}

// Speed-up of each counted run over the same workload's one-thread run, from the scrub's own
// throughput, and its share of linear; the goal holds for the text formats up to 8 threads
// (SQLite writes its output on one thread whatever the count; only its fakes are made ahead).
void printScaling(const std::vector<Measured>& runs) {
    using veilbrook::bench::verdict;
    bool printedHeader = false;
    for (const Measured& single : runs) {
        if (single.threads != "1" || !single.withRules) continue;
        if (!printedHeader) {
            std::cout << "\n| scaling | threads | MB/s | speed-up | of linear | |\n|---|---:|---:|---:|---:|---|\n";
            printedHeader = true;
        }
        for (const Measured& run : runs) {
            if (run.label != single.label || run.threads.empty() || !run.withRules) continue;
            const double threads = std::stod(run.threads);
            const double speedUp = run.scrubMBs / single.scrubMBs;
            const double ofLinear = speedUp / threads;
            char line[256];
            std::snprintf(line, sizeof line, "| %s | %s | %.0f | %.2f | %.2f | %s |", run.label.c_str(),
                          run.threads.c_str(), run.scrubMBs, speedUp, ofLinear,
                          run.text && threads <= static_cast<double>(veilbrook::bench::scalingGoalUpToThreads) ? verdict(ofLinear >= veilbrook::bench::scalingGoalOfLinear) : "");
            std::cout << line << '\n';
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> headless;
    fs::path cache = "/dev/shm/veilbrook-bench-cache";
    std::int64_t sizeMiB = 1024;
    std::int64_t sqliteRows = 2000000;
    bool removeCache = false;
    std::string threadList;
    veilbrook::bench::OptionParser parser;
    parser.value("--headless", "PATH", [&](const char* path) { headless = path; })
        .path("--cache", "DIR", cache)
        .integer("--size-mib", sizeMiB)
        .integer("--sqlite-rows", sqliteRows)
        .value("--threads", "N,N,...", [&](const char* list) { threadList = list; })
        .flag("--remove-cache", removeCache);
    if (!parser.parse(argc, argv)) {
        std::cerr << "usage: veilbrook_whole_file_bench --headless PATH [--cache DIR] [--size-mib N] "
                     "[--sqlite-rows N] [--threads N,N,...] [--remove-cache]\n";
        return 2;
    }
    if (!headless || sizeMiB <= 0 || sqliteRows <= 0) {
        std::cerr << "veilbrook_whole_file_bench: --headless PATH and positive sizes are required\n";
        return 2;
    }

    using veilbrook::bench::DumpShape;
    const std::int64_t textBytes = sizeMiB * 1024 * 1024;
    const std::string rowsTag = std::to_string(sqliteRows);
    const auto database = [sqliteRows](bool indexEmail) {
        return [sqliteRows, indexEmail](const fs::path& p) {
            veilbrook::bench::writeCustomerDatabase(p, 0, indexEmail, sqliteRows);
        };
    };
    const std::vector<Input> inputs{
        {"PostgreSQL COPY", "postgres-copy.sql",
         [&](const fs::path& p) { veilbrook::bench::writeCustomerDump(p, DumpShape::postgresCopy, textBytes); }},
        {"PostgreSQL INSERT", "postgres-insert.sql",
         [&](const fs::path& p) { veilbrook::bench::writeCustomerDump(p, DumpShape::postgresInsert, textBytes); }},
        {"MariaDB", "mariadb.sql",
         [&](const fs::path& p) {
             veilbrook::bench::writeCustomerDump(p, DumpShape::mariadbExtendedInsert, textBytes);
         }},
        {"CSV", "customers.csv", [&](const fs::path& p) { veilbrook::bench::writeCustomerCSV(p, textBytes); }},
        {"SQLite", "customers-" + rowsTag + ".sqlite", database(false), false},
        {"SQLite, email index", "customers-" + rowsTag + "-indexed.sqlite", database(true), false},
    };

    int failures = 0;
    try {
        // The runner's default first (an empty entry: called without --threads), then each count.
        std::vector<std::string> threadRuns{""};
        for (const std::size_t count : veilbrook::bench::parseThreadCounts(threadList)) {
            threadRuns.push_back(std::to_string(count));
        }
        fs::create_directories(cache);
        std::vector<std::string> rows;
        std::vector<Measured> measured;
        for (const Input& input : inputs) {
            const fs::path source = cachedInput(cache, input);
            const double sizeMB = static_cast<double>(fs::file_size(source)) / mebibyte;
            const fs::path copy = cache / ("cp-" + input.fileName);
            const fs::path output = cache / ("scrubbed-" + input.fileName);
            const fs::path audit = cache / "audit.json";
            const fs::path progress = cache / "progress.txt";

            // The fastest of a few copies: on a shared machine one copy alone says little.
            std::optional<ChildRun> copied;
            for (int attempt = 0; attempt < copyAttempts; ++attempt) {
                const ChildRun run = runChild({"cp", source.string(), copy.string()}, "/dev/null", progress);
                removeQuietly(copy);
                if (run.exitStatus != 0) {
                    copied.reset();
                    break;
                }
                if (!copied || run.seconds < copied->seconds) copied = run;
            }
            if (!copied) {
                std::cerr << input.label << ": cp failed: " << readText(progress) << '\n';
                ++failures;
                continue;
            }
            const double copyMBs = sizeMB / copied->seconds;
            // Each thread count with the preset's rules; a text format also once without rules.
            std::vector<std::pair<std::string, bool>> passes;
            for (const std::string& threads : threadRuns) passes.emplace_back(threads, true);
            if (input.text) passes.emplace_back("", false);
            for (const auto& [threads, withRules] : passes) {
                std::vector<std::string> command{headless->string(), "scrub", source.string(), output.string()};
                if (withRules) {
                    command.insert(command.end(), {"--preset", "devStaging"});
                } else {
                    command.insert(command.end(), {"--recipe", cachedNoRulesRecipe(cache, source).string()});
                }
                if (!threads.empty()) command.insert(command.end(), {"--threads", threads});
                const ChildRun scrubbed = runChild(command, audit, progress);
                removeQuietly(output);
                if (scrubbed.exitStatus != 0) {
                    std::cerr << input.label << ": run failed: " << readText(progress) << '\n';
                    ++failures;
                    continue;
                }
                const nlohmann::json summary = nlohmann::json::parse(readText(audit));
                const double duration = std::max(summary["durationSeconds"].get<double>(), 0.001);
                const Measured run{
                    .label = input.label,
                    .text = input.text,
                    .threads = threads,
                    .withRules = withRules,
                    .scrubMBs = summary["throughputMBPerSec"].get<double>(),
                    .wholeRunMBs = sizeMB / scrubbed.seconds,
                    .copyMBs = copyMBs,
                    .rowsPerSecond = static_cast<double>(summary["rowsProcessed"].get<std::int64_t>()) / duration,
                    .peakResidentMiB = scrubbed.peakResidentMiB};
                measured.push_back(run);
                char row[320];
                std::snprintf(row, sizeof row,
                              "| %-19s | %-10s | %7s | %8.0f | %8.1f | %11.2f | %9.2f | %6.1f | %10.0f | %12.1f | "
                              "%14lld |",
                              input.label.c_str(), withRules ? "devStaging" : "none",
                              threads.empty() ? "default" : threads.c_str(), sizeMB, run.scrubMBs,
                              run.scrubMBs / copyMBs, run.wholeRunMBs / copyMBs, scrubbed.seconds, run.rowsPerSecond,
                              scrubbed.peakResidentMiB,
                              static_cast<long long>(summary["cellsScrubbed"].get<std::int64_t>()));
                rows.emplace_back(row);
                removeQuietly(audit);
            }
            removeQuietly(progress);
        }
        std::cout << "Default threads: " << veilbrook::VeilbrookCoordinator::defaultScrubThreads() << "\n\n"
                  << "| format              | rules      | threads | size MiB |     MB/s | ratio to cp | run ratio | "
                     "wall s |     rows/s | peak RSS MiB | cells scrubbed |\n"
                     "|---------------------|------------|--------:|---------:|---------:|------------:|----------:|"
                     "-------:|-----------:|-------------:|---------------:|\n";
        for (const std::string& row : rows) std::cout << row << '\n';
        std::cout << "MB/s: the scrub's own throughput from the audit (1 MB = 1,048,576 bytes); ratio to cp: "
                     "that throughput over cp's (the fastest of three) on the same tmpfs; run ratio: the whole "
                     "command's (inspection and leak scan included) over cp's; wall s: the whole command; rows/s: "
                     "the rows the scrub counted per second of its own; peak RSS: the runner's.\n";
        printGoals(measured);
        printScaling(measured);
    } catch (const std::exception& error) {
        std::cerr << "veilbrook_whole_file_bench: " << error.what() << '\n';
        failures = 1;
    }
    if (removeCache) {
        std::error_code ignored;
        fs::remove_all(cache, ignored);
    }
    return failures == 0 ? 0 : 1;
}
