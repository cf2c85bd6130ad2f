// What publishing a finished output costs: a scrub writes its output to a partial file, syncs it
// to the disk and renames it over OUT. This bench takes a generated CSV (500 MiB by default),
// writes the same bytes through the output file in 256 KiB blocks and times the three steps
// apart (write: into the page cache; sync: to the disk; rename: over OUT, with the folder's
// sync; publish: the last two), next to cp with and without a sync of its copy, then times a whole CSV scrub, publish included. Run it
// on a disk-backed folder: on tmpfs a sync costs nothing.
//
//     veilbrook_output_publish_bench [--size-mib N] [--dir PATH]

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "BenchHarness.h"
#include "BenchReport.h"
#include "CSVBenchDataGenerator.h"
#include "Engines/CSVStreamEngine.h"
#include "Platform/AtomicOutputFile.h"
#include "Platform/FileDescriptor.h"

using namespace veilbrook::bench;
using veilbrook::bytesPerMB;

namespace {

constexpr std::size_t blockBytes = 262144;

void syncFile(const std::filesystem::path& path) {
    veilbrook::FileDescriptor file = veilbrook::FileDescriptor::openForReading(path);
    if (::fsync(file.get()) != 0) throw std::system_error(errno, std::system_category(), "fsync");
}

void printStepRow(std::string_view label, double seconds, double copySeconds) {
    printRow(label, "%.4fs  %.2fx the time of cp", seconds, seconds / copySeconds);
}

int run(const ScrubBenchOptions& options, const ScratchFiles& files) {
    auto start = std::chrono::steady_clock::now();
    const auto generated = writeCustomerCSV(files.input(), options.sizeMiB * 1048576);
    const double inputMB = static_cast<double>(generated.bytes) / bytesPerMB;
    printRow("input", "%.1f MB (generated in %.2fs) in %s", inputMB, secondsSince(start), options.directory.c_str());
    syncFile(files.input());

    const auto copySeconds = copyBaseline(files, inputMB);
    if (!copySeconds) return 1;
    start = std::chrono::steady_clock::now();
    if (!copyWithCp(files.input(), files.copy())) return 1;
    syncFile(files.copy());
    printStepRow("cp+sync", secondsSince(start), *copySeconds);
    removeQuietly(files.copy());

    // The same bytes through the output file, step by step.
    {
        veilbrook::FileDescriptor input = veilbrook::FileDescriptor::openForReading(files.input());
        veilbrook::AtomicOutputFile output(files.output());
        std::string block(blockBytes, '\0');
        start = std::chrono::steady_clock::now();
        for (;;) {
            const std::size_t count = input.readSome(block.data(), block.size());
            if (count == 0) break;
            for (std::size_t done = 0; done < count;) {
                done += output.descriptor().writeSome(block.data() + done, count - done);
            }
        }
        const double writeSeconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        if (::fsync(output.descriptor().get()) != 0) throw std::system_error(errno, std::system_category(), "fsync");
        const double syncSeconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        output.publish();  // its own sync finds nothing left to write
        const double renameSeconds = secondsSince(start);
        printStepRow("write", writeSeconds, *copySeconds);
        printStepRow("sync", syncSeconds, *copySeconds);
        printStepRow("rename", renameSeconds, *copySeconds);
        printStepRow("publish", syncSeconds + renameSeconds, *copySeconds);
    }

    // A whole scrub over an existing output, publish included.
    veilbrook::TableSchema table = customerTable();
    table.columns[2] = benchRule("email", veilbrook::ScrubStrategy::deterministicEmail, true);
    const veilbrook::DeterministicScrubber scrubber("benchmark-salt");
    start = std::chrono::steady_clock::now();
    const auto metrics = veilbrook::CSVStreamEngine::scrub(
        {.inputPath = files.input(), .outputPath = files.output(), .tables = {table}, .scrubber = scrubber}, ',',
        false);
    printScrubRow(inputMB, secondsSince(start), *copySeconds, metrics);
    printUnitsNote();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runScrubBench(argc, argv, {.engine = "publish", .extension = ".csv", .defaultSizeMiB = 500}, run);
}
