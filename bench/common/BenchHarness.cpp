/*
 * Takes a bench from its command line to its exit status. runScrubBench fills the options, builds
 * the ScratchFiles names from them and hands both to the bench's body; an exception from the body
 * becomes status 1. The body is expected to write its input first and then call copyBaseline,
 * whose seconds are the yardstick for the scrubs that follow. The scratch files go when the
 * ScratchFiles object does, so a body must be finished with them when it returns.
 */
#include "BenchHarness.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "BenchReport.h"
#include "Models/DumpModels.h"

namespace veilbrook::bench {

namespace {

// Inside single quotes the shell takes each character literally, so only the quote itself needs
// care: it closes the string, adds an escaped quote and opens a new one. The path it's becomes
// 'it'\''s'.
std::string shellQuoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// The error_code overload reports failure without throwing. ScratchFiles' destructor relies on
// this, as an exception leaving a destructor would end the process.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

ScratchFiles::ScratchFiles(const std::filesystem::path& directory, std::string_view engine,
                           std::string_view extension, std::vector<std::string> sideSuffixes)
    : sideSuffixes_(std::move(sideSuffixes)) {
    // Only names are made here, no files. With engine "csv", extension ".csv" and process 42 the
    // input is veilbrook-csv-bench-42.csv, and the other two add -cp and -scrubbed before the
    // extension.
    const std::string stem = "veilbrook-" + std::string(engine) + "-bench-" + std::to_string(::getpid());
    input_ = directory / (stem + std::string(extension));
    copy_ = directory / (stem + "-cp" + std::string(extension));
    output_ = directory / (stem + "-scrubbed" + std::string(extension));
}

ScratchFiles::~ScratchFiles() {
    for (const auto* path : {&input_, &copy_, &output_}) {
        removeQuietly(*path);
        // The suffix goes after the extension, as in "-scrubbed.csv.reference". It is tried on all
        // three files, and the ones that do not exist are passed over.
        for (const std::string& suffix : sideSuffixes_) removeQuietly(path->string() + suffix);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // 131,072 KiB comes out as 128 MB. The figure is a high-water mark that never falls, so a
    // later reading still includes earlier peaks.
    return static_cast<double>(usage.ru_maxrss) * 1024.0 / bytesPerMB;  // ru_maxrss is in KiB
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    // Threads running at once each add their time, so the sum can grow faster than the wall clock.
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool copyWithCp(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::system(("cp " + shellQuoted(from) + " " + shellQuoted(to)).c_str()) == 0;
}

std::optional<double> copyBaseline(const ScratchFiles& files, double inputMB) {
    const auto start = std::chrono::steady_clock::now();
    if (!copyWithCp(files.input(), files.copy())) {
        std::cerr << "cp failed\n";
        return std::nullopt;
    }
    // Read before the removal, so that deleting the copy is not counted as copying time.
    const double seconds = secondsSince(start);
    std::filesystem::remove(files.copy());
    printCopyRow(inputMB, seconds);
    return seconds;
}

ColumnRule benchRule(std::string name, ScrubStrategy strategy, bool enabled) {
    ColumnRule rule;
    rule.columnName = std::move(name);
    rule.strategy = strategy;
    rule.isEnabled = enabled;
    rule.preserveNull = true;
    return rule;
}

int runScrubBench(int argc, char** argv, const ScrubBenchSetup& setup,
                  const std::function<int(const ScrubBenchOptions&, const ScratchFiles&)>& body) {
    // The bench's own default goes in before parsing, so --size-mib can still replace it.
    ScrubBenchOptions options{.sizeMiB = setup.defaultSizeMiB};
    OptionParser parser;
    addScrubBenchOptions(parser, options);
    if (setup.moreOptions) setup.moreOptions(parser);
    if (!parser.parse(argc, argv)) {
        std::cerr << parser.usage(argv[0]) << "\n";
        return 2;
    }
    // Declared outside the try block, so the files outlive the body and are removed after either
    // return below.
    const ScratchFiles files(options.directory, setup.engine, setup.extension, setup.sideSuffixes);
    try {
        return body(options, files);
    } catch (const std::exception& error) {
        std::cerr << "benchmark failed: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace veilbrook::bench
