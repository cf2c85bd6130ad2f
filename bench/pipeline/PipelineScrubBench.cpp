// Scaling of the ordered parallel batch pipeline: generates a CSV of at least 1 GiB (ten
// columns, three ruled) on tmpfs, times cp of it, then scrubs it through the pipeline with 1, 2,
// 4, 8, 12 and 16 worker threads. The reader is the engines' line reader cutting batches of
// about 1 MiB on line ends, each worker fakes the ruled fields with its own copy of the
// scrubber, and the calling thread writes through the engines' buffered writer with their
// polling point (cancellation check and throttled progress report). Prints throughput, the
// ratio to cp, the speed-up over one thread and the peak resident memory of each run, and checks
// that every run's output is byte-identical to the one-thread output. A last run without active
// rules, at the default threads, shows what the reader and writer alone reach next to cp.
//
//     veilbrook_pipeline_scrub_bench [--size-mib N] [--dir PATH] [--threads 1,2,4,8,12,16]
//                                    [--batch-kib N] [--in-flight N] [--runs N]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "SpeedGoals.h"
#include "BenchHarness.h"
#include "BenchReport.h"
#include "CSVBenchDataGenerator.h"
#include "Engines/BufferedFileWriter.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/LineBatchReader.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Engines/ScrubCancellation.h"
#include "Engines/ScrubProgressReporter.h"
#include "Platform/ResidentMemory.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;
namespace Pipeline = veilbrook::ParallelBatchPipeline;

namespace {


struct Batch {
    bool startsWithHeader = false;  // the reader's state at the batch's start: the first line is the header
    std::string input;
    std::string output;
    bool copyThrough = false;  // no active rules: the input is written as it is
    std::int64_t inputEnd = 0;  // the reader's position after the batch, for progress
    std::int64_t rows = 0;
    std::int64_t changedCells = 0;
};

// Cuts the input into batches of whole lines (the generated CSV has no quoted line breaks); the
// only lexer state is whether the header is still to come.
class BatchCutter {
public:
    BatchCutter(const std::filesystem::path& input, std::size_t batchBytes) : reader_(input, batchBytes) {}

    bool fill(Batch& batch) {
        batch.startsWithHeader = !headerSeen_;
        headerSeen_ = true;
        const bool more = reader_.fill(batch.input);
        batch.inputEnd = reader_.bytesRead();
        return more;
    }

private:
    veilbrook::LineBatchReader reader_;
    bool headerSeen_ = false;
};

// One worker: e-mail, full name and phone (fields 2 to 4) faked, every other byte copied.
class CustomerFaker {
public:
    CustomerFaker(const veilbrook::DeterministicScrubber& scrubber, bool ruled) : scrubber_(scrubber), ruled_(ruled) {
        rules_[0] = benchRule("email", veilbrook::ScrubStrategy::deterministicEmail, true);
        rules_[1] = benchRule("full_name", veilbrook::ScrubStrategy::fullName, true);
        rules_[2] = benchRule("phone", veilbrook::ScrubStrategy::phone, true);
    }

    void operator()(Batch& batch) {
        batch.copyThrough = !ruled_;
        batch.rows = 0;
        batch.changedCells = 0;
        if (!ruled_) return;
        // Fakes are about as long as what they replace; a quarter more covers the longer ones.
        veilbrook::resetBatchBuffer(batch.output, batch.input.size() + batch.input.size() / 4);
        std::string_view rest = batch.input;
        if (batch.startsWithHeader) copyLine(rest, batch.output);
        while (!rest.empty()) {
            fakeLine(rest, batch);
            ++batch.rows;
        }
    }

private:
    static constexpr std::size_t firstRuledField = 2;

    static void copyLine(std::string_view& rest, std::string& out) {
        const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
        out.append(rest.substr(0, end));
        rest.remove_prefix(end);
    }

    void fakeLine(std::string_view& rest, Batch& batch) {
        for (std::size_t field = 0; field < firstRuledField + rules_.size(); ++field) {
            const std::size_t comma = rest.find_first_of(",\n");
            if (comma == std::string_view::npos || rest[comma] == '\n') break;  // a short row stays as it is
            const std::string_view value = rest.substr(0, comma);
            if (field < firstRuledField) {
                batch.output.append(value);
            } else {
                const auto fake = scrubber_.scrub(value, rules_[field - firstRuledField]);
                batch.changedCells += fake && *fake == value ? 0 : 1;
                batch.output.append(fake.value_or(""));
            }
            batch.output.push_back(',');
            rest.remove_prefix(comma + 1);
        }
        copyLine(rest, batch.output);
    }

    veilbrook::DeterministicScrubber scrubber_;  // the worker's own copy: its HMAC states included
    bool ruled_;
    std::array<veilbrook::ColumnRule, 3> rules_;
};

struct RunResult {
    double seconds = 0;
    double peakResidentMB = 0;
    std::int64_t rows = 0;
    std::int64_t changedCells = 0;
    // Seconds spent inside the read and write stages: where one of them nears the whole run,
    // that single thread is what more workers wait for.
    double readSeconds = 0;
    double writeSeconds = 0;
    // Processor time of every thread: flat across thread counts when the pipeline itself costs
    // nothing, whatever else the machine is running.
    double cpuSeconds = 0;
};


RunResult scrubThroughPipeline(const ScratchFiles& files, const std::filesystem::path& output,
                               const veilbrook::DeterministicScrubber& scrubber, const Pipeline::Options& options,
                               std::size_t batchBytes, bool ruled) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    const std::stop_source neverStopped;
    const std::stop_token stopToken = neverStopped.get_token();
    BatchCutter cutter(files.input(), batchBytes);
    veilbrook::BufferedFileWriter writer(output, veilbrook::BufferedFileWriter::defaultFlushThreshold);
    veilbrook::ScrubProgressReporter reporter([](const veilbrook::ScrubProgress&) {},
                                              static_cast<std::int64_t>(std::filesystem::file_size(files.input())));
    RunResult result;
    const Pipeline::Stages<Batch> stages{
        .read =
            [&](Batch& batch) {
                const auto readStart = std::chrono::steady_clock::now();
                const bool more = cutter.fill(batch);
                result.readSeconds += secondsSince(readStart);
                return more;
            },
        .makeTransform = [&] { return CustomerFaker(scrubber, ruled); },
        .write =
            [&](Batch& batch) {
                const auto writeStart = std::chrono::steady_clock::now();
                writer.write(batch.copyThrough ? batch.input : batch.output);
                result.rows += batch.rows;
                result.changedCells += batch.changedCells;
                veilbrook::throwIfCancelled(stopToken, writer);
                reporter.reportIfDue(batch.inputEnd, result.rows, "customers");
                result.peakResidentMB = std::max(result.peakResidentMB, veilbrook::residentMemoryMB());
                result.writeSeconds += secondsSince(writeStart);
            },
        .weigh = [](const Batch& batch) { return 2 * batch.input.size(); },  // its input and its output
    };
    if (Pipeline::run(stages, options, stopToken) != Pipeline::Outcome::completed) {
        throw std::runtime_error("the pipeline stopped before the end of the input");
    }
    writer.close();
    reporter.reportComplete(result.rows);
    result.seconds = secondsSince(start);
    result.cpuSeconds = cpuSeconds() - cpuStart;
    return result;
}

bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::vector<char> leftChunk(1 << 20);
    std::vector<char> rightChunk(1 << 20);
    while (left && right) {
        left.read(leftChunk.data(), static_cast<std::streamsize>(leftChunk.size()));
        right.read(rightChunk.data(), static_cast<std::streamsize>(rightChunk.size()));
        if (left.gcount() != right.gcount() ||
            !std::equal(leftChunk.begin(), leftChunk.begin() + left.gcount(), rightChunk.begin())) {
            return false;
        }
    }
    return true;
}

struct PipelineBenchOptions {
    std::string threads = "1,2,4,8,12,16";
    std::int64_t batchKiB = 1024;
    std::int64_t inFlight = 0;
    std::int64_t runs = 1;
};

PipelineBenchOptions pipelineOptions;

int run(const ScrubBenchOptions& options, const ScratchFiles& files) {
    const std::vector<std::size_t> threadCounts = parseThreadCounts(pipelineOptions.threads);
    const std::size_t batchBytes = static_cast<std::size_t>(pipelineOptions.batchKiB) * 1024;
    auto start = std::chrono::steady_clock::now();
    const auto generated = writeCustomerCSV(files.input(), options.sizeMiB * 1048576);
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input", "%.1f MB, %lld rows, 10 columns, 3 ruled (generated in %.2fs) in %s", inputMB,
             static_cast<long long>(generated.rows), secondsSince(start), options.directory.c_str());

    double copySeconds = 0;
    for (std::int64_t i = 0; i < pipelineOptions.runs; ++i) {
        start = std::chrono::steady_clock::now();
        if (!copyWithCp(files.input(), files.copy())) throw std::runtime_error("cp failed");
        const double seconds = secondsSince(start);
        copySeconds = i == 0 ? seconds : std::min(copySeconds, seconds);
        removeQuietly(files.copy());
    }
    const double copyMBs = inputMB / copySeconds;
    printCopyRow(inputMB, copySeconds);

    const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
    // The first run's output is the reference every other run must match byte for byte.
    const std::filesystem::path reference = files.output().string() + ".reference";
    struct Row {
        std::size_t threads;
        RunResult result;
        bool identical;
    };
    std::vector<Row> rows;
    for (const std::size_t threads : threadCounts) {
        const Pipeline::Options pipeline{.threads = threads,
                                         .batchesInFlight = static_cast<std::size_t>(pipelineOptions.inFlight)};
        const std::filesystem::path output = rows.empty() ? reference : files.output();
        RunResult best;
        for (std::int64_t i = 0; i < pipelineOptions.runs; ++i) {
            const RunResult result = scrubThroughPipeline(files, output, scrubber, pipeline, batchBytes, true);
            if (i == 0 || result.seconds < best.seconds) best = result;
        }
        const bool identical = rows.empty() || sameBytes(reference, output);
        if (!rows.empty()) removeQuietly(output);
        rows.push_back({threads, best, identical});
    }
    removeQuietly(reference);

    // Without active rules the pipeline only reads and writes: the ceiling of its reader and
    // writer threads.
    const Pipeline::Options copyThrough{.threads = Pipeline::defaultThreadCount()};
    RunResult unruled;
    for (std::int64_t i = 0; i < pipelineOptions.runs; ++i) {
        const RunResult result = scrubThroughPipeline(files, files.output(), scrubber, copyThrough, batchBytes, false);
        if (i == 0 || result.seconds < unruled.seconds) unruled = result;
    }
    const bool unruledIdentical = sameBytes(files.input(), files.output());
    removeQuietly(files.output());

    std::printf("\n| threads | in flight |   MB/s | ratio to cp | speed-up | of linear | reader busy | writer busy "
                "| CPU s | peak RSS MB | output |\n"
                "|--------:|----------:|-------:|------------:|---------:|----------:|------------:|------------:"
                "|------:|------------:|--------|\n");
    const double baseSeconds = rows.front().result.seconds * static_cast<double>(rows.front().threads);
    bool scalingMet = true;
    bool memoryMet = true;
    bool allIdentical = true;
    for (const Row& row : rows) {
        const double mbs = inputMB / row.result.seconds;
        const double speedUp = baseSeconds / row.result.seconds;
        const double ofLinear = speedUp / static_cast<double>(row.threads);
        const std::size_t inFlight = Pipeline::batchesInFlight(
            {.threads = row.threads, .batchesInFlight = static_cast<std::size_t>(pipelineOptions.inFlight)});
        std::printf("| %7zu | %9zu | %6.0f | %11.2f | %8.2f | %9.2f | %10.0f%% | %10.0f%% | %5.1f | %11.1f | %-6s |\n",
                    row.threads, inFlight, mbs, mbs / copyMBs, speedUp, ofLinear,
                    100 * row.result.readSeconds / row.result.seconds,
                    100 * row.result.writeSeconds / row.result.seconds, row.result.cpuSeconds,
                    row.result.peakResidentMB,
                    row.identical ? "same" : "DIFFERS");
        if (row.threads <= scalingGoalUpToThreads) scalingMet = scalingMet && ofLinear >= scalingGoalOfLinear;
        memoryMet = memoryMet && row.result.peakResidentMB < memoryGoalMB;
        allIdentical = allIdentical && row.identical;
    }
    std::printf("\n");
    printRow("no rules", "%zu threads: %.0f MB/s (%.2f x cp), peak RSS %.1f MB, output equal to the input: %s",
             copyThrough.threads, inputMB / unruled.seconds, inputMB / unruled.seconds / copyMBs,
             unruled.peakResidentMB, verdict(unruledIdentical));
    printRow("counted", "%lld rows, %lld cells scrubbed", static_cast<long long>(rows.front().result.rows),
             static_cast<long long>(rows.front().result.changedCells));
    printRow("goals", "scaling >= %.1f x linear up to %zu threads: %s; peak RSS < %.0f MB: %s; outputs identical: %s",
             scalingGoalOfLinear, scalingGoalUpToThreads, verdict(scalingMet), memoryGoalMB, verdict(memoryMet),
             verdict(allIdentical));
    std::printf("(speed-up: over the first row's time times its threads; busy: the share of the run spent in that "
                "stage; CPU s: all threads' processor time; peak RSS: sampled at every batch written; best of "
                "%lld runs; MB = 1,048,576 bytes)\n",
                static_cast<long long>(pipelineOptions.runs));
    return allIdentical && unruledIdentical ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv,
                         {.engine = "pipeline",
                          .extension = ".csv",
                          .sideSuffixes = {".reference"},
                          .moreOptions =
                              [](OptionParser& parser) {
                                  parser.value("--threads", "N,N,...",
                                               [](const char* list) { pipelineOptions.threads = list; })
                                      .integer("--batch-kib", pipelineOptions.batchKiB)
                                      .integer("--in-flight", pipelineOptions.inFlight)
                                      .integer("--runs", pipelineOptions.runs);
                              }},
                         run);
}
