#pragma once

// What the engine tests build and run alike: tables, and a scrub of a fixture
// written to a scratch directory that keeps the output, the metrics and every progress report.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/ScrubJob.h"
#include "Engines/ScrubMetrics.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"
#include "ScratchDirectory.h"

namespace veilbrook::testing {

inline TableSchema tableSchema(std::string name, std::vector<ColumnRule> columns) {
    TableSchema table;
    table.name = std::move(name);
    table.columns = std::move(columns);
    return table;
}

inline std::vector<std::string> columnNames(const TableSchema& table) {
    std::vector<std::string> names;
    for (const ColumnRule& column : table.columns) names.push_back(column.columnName);
    return names;
}

struct ScrubRun {
    std::string output;  // left empty by collectReports
    ScrubMetrics metrics;
    std::vector<ScrubProgress> reports;
};

// Calls `scrub(onProgress)` and keeps its metrics and every report it makes.
template <typename Scrub>
ScrubRun collectReports(Scrub&& scrub) {
    ScrubRun run;
    run.metrics = scrub([&run](const ScrubProgress& progress) { run.reports.push_back(progress); });
    return run;
}

// Writes `input` to `inputName` in `dir`, calls `scrub(in, out, onProgress)` with `out` the path
// `outputName` there, and reads back what it wrote.
template <typename Scrub>
ScrubRun scrubFixture(const ScratchDirectory& dir, std::string_view inputName, std::string_view input,
                      std::string_view outputName, Scrub&& scrub) {
    const auto in = dir.write(inputName, input);
    const auto out = dir.file(outputName);
    ScrubRun run = collectReports([&](const ScrubProgressCallback& onProgress) { return scrub(in, out, onProgress); });
    run.output = readBytes(out);
    return run;
}

// A text engine's scrub of `input` on `threads` threads: its output (when it completed), the
// error text it ended with, every report and whether one came from another thread than the caller.
struct ThreadedRun {
    std::string output;
    ScrubMetrics metrics;
    std::vector<ScrubProgress> reports;
    std::optional<std::string> error;
    bool outputExists = false;
    bool reportedOnAnotherThread = false;
};

inline ThreadedRun scrubDumpOnThreads(ScrubMetrics (*scrub)(const ScrubJob&), std::string_view input,
                                      const std::vector<TableSchema>& tables, const DeterministicScrubber& scrubber,
                                      std::size_t threads, std::stop_token stop = {}) {
    ScratchDirectory dir;
    const auto in = dir.write("dump.sql", input);
    const auto out = dir.file("scrubbed.sql");
    ThreadedRun run;
    const std::thread::id caller = std::this_thread::get_id();
    try {
        run.metrics = scrub({.inputPath = in,
                             .outputPath = out,
                             .tables = tables,
                             .scrubber = scrubber,
                             .onProgress =
                                 [&](const ScrubProgress& p) {
                                     run.reports.push_back(p);
                                     run.reportedOnAnotherThread |= std::this_thread::get_id() != caller;
                                 },
                             .stopToken = stop,
                             .threads = threads});
        run.output = readBytes(out);
    } catch (const VeilbrookError& error) {
        run.error = error.what();
    }
    run.outputExists = std::filesystem::exists(out);
    return run;
}

}  // namespace veilbrook::testing
