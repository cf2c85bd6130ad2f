#pragma once

// What every engine bench does around the engine it measures: reads its options, names and
// cleans up its files, times passes, reads the peak resident memory, and copies the input with
// cp for the baseline each scrub is compared with.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchOptions.h"
#include "Models/DumpModels.h"

namespace veilbrook::bench {

// Removes a file if it is there; a bench's cleanup must never fail the run.
void removeQuietly(const std::filesystem::path& path);

// A run's input, cp's copy of it and the scrubbed output, named after the engine and the process
// so runs side by side never collide. All are removed however the run ends, each with its
// `sideSuffixes` files (SQLite's journal, say).
class ScratchFiles {
public:
    ScratchFiles(const std::filesystem::path& directory, std::string_view engine, std::string_view extension,
                 std::vector<std::string> sideSuffixes = {});
    ~ScratchFiles();
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    const std::filesystem::path& input() const { return input_; }
    const std::filesystem::path& copy() const { return copy_; }
    const std::filesystem::path& output() const { return output_; }

private:
    std::filesystem::path input_;
    std::filesystem::path copy_;
    std::filesystem::path output_;
    std::vector<std::string> sideSuffixes_;
};

double secondsSince(std::chrono::steady_clock::time_point start);

// The process's peak resident memory so far, in MB of 1,048,576 bytes.
double peakResidentMB();

// Processor time (user and system) of every thread of the process so far, in seconds.
double cpuSeconds();

// Copies `from` to `to` with cp; false when cp failed.
bool copyWithCp(const std::filesystem::path& from, const std::filesystem::path& to);

// Times one cp of the input to the copy's path, removes the copy and prints the cp line. When cp
// fails, says so on standard error and returns nothing.
std::optional<double> copyBaseline(const ScratchFiles& files, double inputMB);

// A column rule of a bench's table; NULLs stay NULL.
ColumnRule benchRule(std::string name, ScrubStrategy strategy, bool enabled);

// What sets one engine bench apart from the others outside its measurements.
struct ScrubBenchSetup {
    std::string_view engine;     // in the files' names
    std::string_view extension;  // of all three files, dot included
    std::int64_t defaultSizeMiB = 1024;
    std::vector<std::string> sideSuffixes;
    std::function<void(OptionParser&)> moreOptions;
};

// A bench's main: reads the options (status 2 and the usage line when they do not parse), names
// the files, and runs `body`, which returns the status. An exception ends the run with
// "benchmark failed: ..." and status 1. The files are gone when it returns.
int runScrubBench(int argc, char** argv, const ScrubBenchSetup& setup,
                  const std::function<int(const ScrubBenchOptions&, const ScratchFiles&)>& body);

}  // namespace veilbrook::bench
