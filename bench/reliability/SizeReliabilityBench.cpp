// Size runs for the text engines: an input above 4 GiB (every offset and count must be 64-bit)
// and an input holding one 100 MiB line. Each scrub runs in a freshly started process, so the
// peak resident size that getrusage reports belongs to that scrub alone; a small run gives the
// baseline. Memory must stay flat whatever the input's size, and grow only with its longest line.
//
// Usage: veilbrook_size_reliability_bench [--dir DIR] [--size-mib N] [--line-mib N] [--keep-output]
//   --dir          where the inputs are generated (default /tmp); each is deleted after its run
//   --size-mib     size of the large inputs (default 4160, i.e. 4 GiB + 64 MiB)
//   --line-mib     length of the long line (default 100)
//   --keep-output  write the outputs next to the inputs (deleted after each run) instead of
//                  to /dev/null
// Peak RSS is the scrub process's VmHWM; ru_maxrss from getrusage is printed beside it and may
// include the few MiB the process held before its exec.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/BufferedFileWriter.h"
#include "Engines/CSVStreamEngine.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/PostgresStreamEngine.h"

namespace veilbrook {
namespace {

// Kept as a 64-bit type so that products are too: 4160 * 1048576 is 4362076160, which does not fit
// in 32 bits.
constexpr std::int64_t mebibyte = 1048576;

struct Options {
    std::filesystem::path dir = "/tmp";
    std::int64_t sizeBytes = 4160 * mebibyte;
    std::int64_t lineBytes = 100 * mebibyte;
    bool keepOutput = false;
};

// MARK: Inputs

// Streams generated text into a file through the engines' own writer.
class InputBuilder {
public:
    explicit InputBuilder(const std::filesystem::path& path) : writer_(path, BufferedFileWriter::defaultFlushThreshold) {}
    void add(std::string_view text) { writer_.write(text); }
    std::int64_t size() const { return writer_.bytesWritten(); }
    void close() { writer_.close(); }

private:
    BufferedFileWriter writer_;
};

struct Input {
    std::filesystem::path path;
    std::int64_t rows = 0;  // what the engine is expected to count
};

std::string csvRow(std::int64_t i) {
    const std::string n = std::to_string(i);
    return n + ",user" + n + "@example.com,Name " + n + ",plain note text for row " + n + "\n";
}

// The same four values as csvRow, split by tabs. None holds a tab or a backslash, so no COPY
// escape is needed.
std::string copyRow(std::int64_t i) {
    const std::string n = std::to_string(i);
    return n + "\tuser" + n + "@example.com\tName " + n + "\tplain note text for row " + n + "\n";
}

// Returns the bare tuple; makeMySQL adds the commas between tuples and the closing semicolon.
std::string insertTuple(std::int64_t i) {
    const std::string n = std::to_string(i);
    return "(" + n + ",'user" + n + "@example.com','Name " + n + "','plain note text for row " + n + "')";
}

// `longNote` (when positive) is the length of one note in the middle of the input.
Input makeCSV(const std::filesystem::path& path, std::int64_t targetBytes, std::int64_t longNote) {
    InputBuilder out(path);
    // The header is not counted in rows, so the engine must leave it out of its count for report
    // to accept the run.
    out.add("id,email,name,note\n");
    std::int64_t rows = 0;
    if (longNote > 0) {
        // Ids 0 to 9 come first, so the long line meets an engine that is already reading ordinary
        // rows. The increment after it lets the filler go on at id 11. The long line counts
        // towards targetBytes, so the target has to exceed it for ordinary rows to follow.
        for (; rows < 10; ++rows) out.add(csvRow(rows));
        out.add("10,long@example.com,Long Line," + std::string(static_cast<std::size_t>(longNote), 'x') + "\n");
        ++rows;
    }
    while (out.size() < targetBytes) out.add(csvRow(rows++));
    out.close();
    return {path, rows};
}

Input makePostgres(const std::filesystem::path& path, std::int64_t targetBytes, std::int64_t longNote) {
    InputBuilder out(path);
    out.add("--\n-- PostgreSQL database dump\n--\n\nCOPY public.users (id, email, name, note) FROM stdin;\n");
    std::int64_t rows = 0;
    if (longNote > 0) {
        for (; rows < 10; ++rows) out.add(copyRow(rows));
        out.add("10\tlong@example.com\tLong Line\t" + std::string(static_cast<std::size_t>(longNote), 'x') + "\n");
        ++rows;
    }
    while (out.size() < targetBytes) out.add(copyRow(rows++));
    // The end marker is written after the size test and is not a row, so the file ends slightly
    // past the target and rows stays as it is.
    out.add("\\.\n");
    out.close();
    return {path, rows};
}

Input makeMySQL(const std::filesystem::path& path, std::int64_t targetBytes, std::int64_t longNote) {
    InputBuilder out(path);
    out.add("-- MySQL dump 10.13\nLOCK TABLES `users` WRITE;\n");
    std::int64_t rows = 0;
    if (longNote > 0) {
        // The long note gets a statement of its own with id 0, so its line is only as long as the
        // note plus the fixed text around it.
        out.add("INSERT INTO `users` (`id`,`email`,`name`,`note`) VALUES (0,'long@example.com','Long Line','" +
                std::string(static_cast<std::size_t>(longNote), 'x') + "');\n");
        ++rows;
    }
    // The size is tested once per statement, so the file can pass the target by up to one
    // statement of 200 tuples. Rows counts tuples, not statements, which is what the engine's row
    // count is compared with.
    while (out.size() < targetBytes) {
        std::string line = "INSERT INTO `users` (`id`,`email`,`name`,`note`) VALUES ";
        for (int t = 0; t < 200; ++t) {
            if (t > 0) line += ',';
            line += insertTuple(rows++);
        }
        line += ";\n";
        out.add(line);
    }
    out.add("UNLOCK TABLES;\n");
    out.close();
    return {path, rows};
}

// MARK: Engines

TableSchema usersTable(std::string name) {
    // Columns that keep their value are still listed, but with a disabled rule, so only email and
    // name are scrubbed.
    const auto rule = [](std::string column, ScrubStrategy strategy) {
        ColumnRule r;
        r.columnName = std::move(column);
        r.strategy = strategy;
        r.isEnabled = strategy != ScrubStrategy::keepAsIs;
        return r;
    };
    return TableSchema{.name = std::move(name),
                       .columns = {rule("id", ScrubStrategy::keepAsIs), rule("email", ScrubStrategy::deterministicEmail),
                                   rule("name", ScrubStrategy::fullName), rule("note", ScrubStrategy::keepAsIs)}};
}

using Scrub = std::function<ScrubMetrics(const std::filesystem::path&, const std::filesystem::path&,
                                                               const ScrubProgressCallback&)>;

// Ties an input format to the engine that reads it. The name is also the key passed on the child's
// command line, so it must be unique in engines(): scrubAndPrint runs the first match.
struct Engine {
    const char* name;
    const char* extension;
    std::function<Input(const std::filesystem::path&, std::int64_t, std::int64_t)> make;
    Scrub scrub;
};

// Built on first use and kept until the process ends, so the reference stays valid for a whole
// scrub. The scrub's process builds its own after the exec, from the same salt.
const DeterministicScrubber& scrubber() {
    static const DeterministicScrubber instance("size-bench-salt");
    return instance;
}

// Called in the parent to drive the runs and again in the scrub's process to find the engine by
// name, so the list must not depend on the command-line options, which the child does not receive.
std::vector<Engine> engines() {
    return {
        {"CSV", ".csv", makeCSV,
         [](const auto& in, const auto& out, const auto& onProgress) {
             return CSVStreamEngine::scrub({.inputPath = in,
                                            .outputPath = out,
                                            .tables = {usersTable("users")},
                                            .scrubber = scrubber(),
                                            .onProgress = onProgress},
                                           ',', false);
         }},
        {"PostgreSQL", ".sql", makePostgres,
         [](const auto& in, const auto& out, const auto& onProgress) {
             return PostgresStreamEngine::scrub({.inputPath = in,
                                                 .outputPath = out,
                                                 .tables = {usersTable("public.users")},
                                                 .scrubber = scrubber(),
                                                 .onProgress = onProgress});
         }},
        {"MySQL", ".sql", makeMySQL,
         [](const auto& in, const auto& out, const auto& onProgress) {
             return MySQLStreamEngine::scrub({.inputPath = in,
                                              .outputPath = out,
                                              .tables = {usersTable("users")},
                                              .scrubber = scrubber(),
                                              .onProgress = onProgress});
         }},
    };
}

// MARK: One run in a child

struct RunResult {
    bool ok = false;
    // A fixed buffer filled with snprintf: a message longer than 511 characters is cut, and the
    // text is always terminated.
    char error[512] = {};
    std::int64_t rows = 0;
    std::int64_t cells = 0;
    std::int64_t outputBytes = 0;
    std::int64_t completeBytes = 0;     // bytesProcessed of the "Complete" report
    std::int64_t largestReported = 0;   // the largest bytesProcessed before it
    std::int64_t reports = 0;
    double seconds = 0;
    std::int64_t peakRSSKiB = 0;  // VmHWM of the scrub's process
    std::int64_t maxRSSKiB = 0;   // getrusage's ru_maxrss of the same process
};

// The peak resident size of this process's own address space (VmHWM), in KiB; getrusage's
// ru_maxrss also keeps what the process had before its last exec.
long peakResidentKiB() {
    // Returns 0 when the file cannot be opened or holds no such line, so a printed peak of 0.0 MiB
    // means it was not measured.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // Lines with another label fail at the literal text and give 0 matches. The blank in the
        // format also matches the tab and padding before the number.
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

// The scrub itself, in the process that runs it: prints one line of results to stdout.
int scrubAndPrint(std::string_view engineName, const std::filesystem::path& in, const std::filesystem::path& out) {
    for (const Engine& engine : engines()) {
        if (engine.name != engineName) continue;
        RunResult result;
        const ScrubProgressCallback onProgress = [&](const ScrubProgress& progress) {
            ++result.reports;
            // The final report is kept apart because it must equal the input's size exactly, while
            // the earlier ones only must not exceed it.
            if (progress.currentTable == "Complete") {
                result.completeBytes = progress.bytesProcessed;
            } else if (progress.bytesProcessed > result.largestReported) {
                result.largestReported = progress.bytesProcessed;
            }
        };
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        // A failed scrub is still a result: its message goes out on the same line with ok as 0,
        // and the process exits with 0. The parent therefore learns of the failure from the line,
        // not from the exit status.
        try {
            const auto metrics = engine.scrub(in, out, onProgress);
            result.ok = true;
            result.rows = metrics.rowsProcessed;
            result.cells = metrics.cellsScrubbed;
            result.outputBytes = metrics.outputBytes;
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // Ten numbers in a fixed order, then the message. The message comes last because it may
        // contain blanks. The sscanf in runInFreshProcess reads the same order, so the two formats
        // have to change together.
        std::printf("%d %lld %lld %lld %lld %lld %lld %.6f %ld %ld %s\n", result.ok ? 1 : 0,
                    static_cast<long long>(result.rows), static_cast<long long>(result.cells),
                    static_cast<long long>(result.outputBytes), static_cast<long long>(result.completeBytes),
                    static_cast<long long>(result.largestReported), static_cast<long long>(result.reports),
                    result.seconds, peakResidentKiB(), usage.ru_maxrss, error.c_str());
        return 0;
    }
    std::fprintf(stderr, "unknown engine %.*s\n", static_cast<int>(engineName.size()), engineName.data());
    return 2;
}

// Runs the scrub in a freshly started copy of this program, so that its peak resident size
// holds nothing of the generator's memory.
RunResult runInFreshProcess(const Engine& engine, const std::filesystem::path& in, const std::filesystem::path& out) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    // The child points its stdout at the pipe and then replaces itself through exec, which drops
    // the address space inherited from this process. If the exec fails it leaves with _exit, so it
    // neither returns into the parent's code nor flushes the parent's buffered output a second
    // time.
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::close(channel[0]);
        ::close(channel[1]);
        // Named strings, because the argument array below holds pointers into them that must stay
        // valid until the exec.
        const std::string inPath = in.string();
        const std::string outPath = out.string();
        // The program name and four arguments make the argc of 5 that main tests for; execv needs
        // the closing null pointer.
        const char* arguments[] = {"veilbrook_size_reliability_bench", "--scrub-child", engine.name, inPath.c_str(),
                                   outPath.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    ::close(channel[1]);
    // Everything is read up to end of file before waitpid, so the child cannot block on a full
    // pipe while the parent waits for it. End of file arrives only because the parent has closed
    // its own write end.
    std::string line;
    char block[1024];
    ssize_t n;
    while ((n = ::read(channel[0], block, sizeof block)) > 0) line.append(block, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    RunResult result;
    int ok = 0;
    long long values[6] = {};
    long peak = 0;
    long maxRSS = 0;
    int consumed = 0;
    // The %n is not counted in sscanf's return value, so 10 means that all the numbers were read.
    // An empty line gives a negative value and also lands in the failure branch. The blank before
    // %n skips the separator, which leaves consumed at the start of the message.
    if (std::sscanf(line.c_str(), "%d %lld %lld %lld %lld %lld %lld %lf %ld %ld %n", &ok, &values[0], &values[1],
                    &values[2], &values[3], &values[4], &values[5], &result.seconds, &peak, &maxRSS,
                    &consumed) < 10) {
        // This is the raw wait status, not the exit code: on Linux an exit with 127, the failed
        // exec, shows as 32512 (127 * 256), and a process killed by signal 9 shows as 9.
        std::snprintf(result.error, sizeof result.error, "the scrub's process ended with status %d", status);
        return result;
    }
    result.ok = ok == 1;
    result.rows = values[0];
    result.cells = values[1];
    result.outputBytes = values[2];
    result.completeBytes = values[3];
    result.largestReported = values[4];
    result.reports = values[5];
    result.peakRSSKiB = peak;
    result.maxRSSKiB = maxRSS;
    std::snprintf(result.error, sizeof result.error, "%s", line.c_str() + consumed);
    return result;
}

// Generates an input in a child process, so the long line never enters this process's memory
// (a fork would hand it on to the scrub's process).
Input generateApart(const Engine& engine, const std::filesystem::path& in, std::int64_t size, std::int64_t longLine) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        // Stays at -1 when the generator throws, which the parent takes as failure; 0 or more is a
        // real count.
        std::int64_t rows = -1;
        // This child never execs, so it is still inside the parent's call stack. An exception that
        // left this block would unwind into run, whose cleanup removes the directory the parent is
        // using.
        try {
            rows = engine.make(in, size, longLine).rows;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "generating %s: %s\n", in.c_str(), error.what());
        }
        // The count travels as raw bytes, which works because both ends are the same program.
        // Eight bytes are far below the size up to which pipe writes are atomic, so the parent's
        // single read gets all of them, or none if the child died first.
        const ssize_t written = ::write(channel[1], &rows, sizeof rows);
        ::_exit(written == static_cast<ssize_t>(sizeof rows) ? 0 : 1);
    }
    ::close(channel[1]);
    std::int64_t rows = -1;
    const ssize_t got = ::read(channel[0], &rows, sizeof rows);
    ::close(channel[0]);
    // Collects the child so that it does not remain as a zombie. The status is not looked at: the
    // count received decides.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof rows) || rows < 0) throw std::runtime_error("input generation failed");
    return {in, rows};
}

// Prints one result row, then a line for each problem, and returns true when there are none. Peak
// memory is printed for comparison between the cases and does not enter the verdict.
bool report(const char* engine, const char* label, std::int64_t inputBytes, std::int64_t expectedRows,
            const RunResult& r) {
    std::vector<std::string> problems;
    if (!r.ok) problems.push_back(std::string("failed: ") + r.error);
    // Checked only for a scrub that finished, since a failed one leaves its counts at 0 and would
    // add a second, misleading problem.
    if (r.ok && r.rows != expectedRows) {
        problems.push_back("rows " + std::to_string(r.rows) + " != " + std::to_string(expectedRows));
    }
    if (r.ok && r.completeBytes != inputBytes) problems.push_back("the Complete report does not cover the input");
    // Applies to failed runs as well: the reports made before the failure must also stay within
    // the input.
    if (r.largestReported > inputBytes) problems.push_back("a progress report passed the input's size");
    const double mib = static_cast<double>(inputBytes) / static_cast<double>(mebibyte);
    // The output size comes from the engine's metrics, so it is known for /dev/null too. The floor
    // of 0.001 s avoids a division by zero when the child gave no timing.
    std::printf("%-10s %-9s %9.1f MiB in %9.1f MiB out %10lld rows %10lld cells %6.1f s %6.1f MiB/s"
                "  peak RSS %6.1f MiB (ru_maxrss %6.1f)%s\n",
                engine, label, mib, static_cast<double>(r.outputBytes) / static_cast<double>(mebibyte),
                static_cast<long long>(r.rows), static_cast<long long>(r.cells), r.seconds,
                mib / std::max(r.seconds, 0.001), static_cast<double>(r.peakRSSKiB) / 1024.0,
                static_cast<double>(r.maxRSSKiB) / 1024.0, problems.empty() ? "" : "  <-- PROBLEM");
    for (const std::string& problem : problems) std::printf("           %s\n", problem.c_str());
    // Makes each row visible as soon as its run ends, even when stdout goes to a file or a pipe.
    std::fflush(stdout);
    return problems.empty();
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop does not read the
        // value as an option. An option at the very end throws, which main turns into exit code 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--dir") {
            options.dir = value();
        } else if (arg == "--size-mib") {
            options.sizeBytes = std::stoll(value()) * mebibyte;
        } else if (arg == "--line-mib") {
            options.lineBytes = std::stoll(value()) * mebibyte;
        } else if (arg == "--keep-output") {
            options.keepOutput = true;
        } else {
            throw std::invalid_argument("unknown argument " + std::string(arg));
        }
    }
    return options;
}

int run(const Options& options) {
    // The process id keeps the files of benches running at the same time apart.
    const std::filesystem::path dir = options.dir / ("veilbrook-size-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::printf("inputs in %s, outputs %s\n", dir.c_str(), options.keepOutput ? "beside them" : "to /dev/null");
    bool allGood = true;
    struct Case {
        const char* label;
        std::int64_t size;
        std::int64_t longLine;
    };
    // The long-line case adds the line's length to the baseline's 8 MiB, 108 MiB by default, so
    // both have about the same amount of ordinary rows and a difference in peak memory points to
    // the line.
    const Case cases[] = {{"baseline", 8 * mebibyte, 0},
                          {"long-line", 8 * mebibyte + options.lineBytes, options.lineBytes},
                          {"large", options.sizeBytes, 0}};
    try {
        for (const Engine& engine : engines()) {
            for (const Case& c : cases) {
                // The cases share one name per extension, and PostgreSQL and MySQL even use the
                // same one. Removing the file after each case means the disk holds one input at a
                // time.
                const std::filesystem::path in = dir / (std::string("input") + engine.extension);
                const std::filesystem::path out =
                    options.keepOutput ? dir / (std::string("output") + engine.extension) : "/dev/null";
                const Input input = generateApart(engine, in, c.size, c.longLine);
                // Read from the disk because the generators run past their target, while the
                // Complete report is compared with the exact size.
                const auto inputBytes = static_cast<std::int64_t>(std::filesystem::file_size(in));
                // The call to report stands left of the &&, so it still runs and prints after an
                // earlier case has failed.
                allGood = report(engine.name, c.label, inputBytes, input.rows, runInFreshProcess(engine, in, out)) && allGood;
                std::filesystem::remove(in);
                if (options.keepOutput) std::filesystem::remove(out);
            }
        }
    } catch (...) {
        // With an error code the removal does not throw on a file system error, so the exception
        // being handled is the one that reaches main.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        throw;
    }
    std::filesystem::remove_all(dir);
    return allGood ? 0 : 1;
}

}  // namespace
}  // namespace veilbrook

int main(int argc, char** argv) {
    try {
        // The parent starts this form itself in runInFreshProcess; the three values are the
        // engine's name, the input and the output. It is tested before parse, which would reject
        // the flag as unknown.
        if (argc == 5 && std::string_view(argv[1]) == "--scrub-child") {
            return veilbrook::scrubAndPrint(argv[2], argv[3], argv[4]);
        }
        return veilbrook::run(veilbrook::parse(argc, argv));
    } catch (const std::exception& error) {
        // Exit code 2 stands for a run that could not be carried out, while 1 means the runs took
        // place and report found a problem.
        std::fprintf(stderr, "size bench: %s\n", error.what());
        return 2;
    }
}
