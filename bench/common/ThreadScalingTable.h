#pragma once

// The thread table of a text engine's whole-file bench: scrubs with the rules at the default
// threads and at each given count, then without active rules at the default threads and on one
// thread; prints each run's throughput, ratio to cp, speed-up over one thread and peak resident
// memory (sampled while it runs), checks every run against the bytes and figures of the
// one-thread run, and prints the goals.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "BenchHarness.h"
#include "Engines/PostgresStreamEngine.h"

namespace veilbrook::bench {

// Scrubs the bench's input to its output path, with the rules or with none.
using ThreadedScrub =
    std::function<ScrubMetrics(bool withRules, std::size_t threads)>;

struct ThreadTableSetup {
    double inputMB = 0;
    double copySeconds = 0;
    std::string_view rulesLabel;  // the first column of a ruled row, "3 ruled"
    std::span<const std::size_t> threadCounts;
};

// The setup of a bench that runs the table: its side file and a --threads option that sets
// `threadList` (counts separated by commas).
ScrubBenchSetup threadTableBenchSetup(std::string_view engine, std::string_view extension, std::string& threadList);

// 0 when every run wrote what the one-thread run wrote, else 1. `files` names a side file with
// the suffix ".reference", which the bench's setup must list.
int runThreadTable(const ScratchFiles& files, const ThreadTableSetup& setup, const ThreadedScrub& scrub);

}  // namespace veilbrook::bench
