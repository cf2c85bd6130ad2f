#pragma once

// What the engine tests build and run alike: tables, and a scrub of a fixture
// written to a scratch directory that keeps the output, the metrics and every progress report.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace veilbrook::testing
