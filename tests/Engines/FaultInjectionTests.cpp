// Disk and input faults under every engine: a full disk, a read that fails, an input that is cut
// short while it is read or that vanishes after inspection. Each must end in an error, never in
// a completed scrub; the input is never changed; a run that fails or is cancelled leaves the
// output's name as it was (an older file, a link, or nothing) and no partial file behind.
//
// A full disk is simulated in a forked child with RLIMIT_FSIZE and SIGXFSZ ignored: write()
// then fails with EFBIG once the output reaches the limit, exactly like a file system that
// runs out of space after N bytes. /dev/full gives ENOSPC on the very first write.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "Engines/CSVStreamEngine.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/LineBatchReader.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/PostgresStreamEngine.h"
#include "Engines/SQLiteStreamEngine.h"
#include "Engines/StreamingLineReader.h"
#include "Models/VeilbrookError.h"
#include "ColumnRules.h"
#include "EngineTestSupport.h"
#include "OutputFileTestSupport.h"
#include "ScratchDirectory.h"
#include "SqliteTestDatabase.h"

namespace veilbrook {
namespace {

using testing::partialFilesIn;
using testing::readBytes;
using testing::ScratchDirectory;

// MARK: Engines under test

TableSchema usersTable(std::string name) {
    // The name is a parameter because the engines look tables up differently here: "users" for
    // CSV, MySQL and SQLite, "public.users" for PostgreSQL, as its COPY and INSERT lines spell it.
    // The three columns match the names and the order that the input makers below write.
    return TableSchema{.name = std::move(name),
                       .columns = {testing::makeRule({.name = "id"}),
                                   testing::makeRule({.name = "email",
                                                      .category = PIICategory::email,
                                                      .strategy = ScrubStrategy::deterministicEmail}),
                                   testing::makeRule({.name = "name", .strategy = ScrubStrategy::fullName})}};
}

const DeterministicScrubber& scrubber() {
    // Built on first use and then shared by the four engine cases; a forked child inherits it or
    // builds its own copy.
    static const DeterministicScrubber instance("fault-injection-salt");
    return instance;
}

using ScrubCall = std::function<ScrubMetrics(
    const std::filesystem::path& in, const std::filesystem::path& out, const ScrubProgressCallback& onProgress,
    std::stop_token stop)>;

// Pairs an input maker with the scrub that understands its format, so that one parameterized test
// body can serve several engines. The name also becomes part of the generated test names, so it
// must consist of letters, digits and underscores.
struct EngineCase {
    const char* name;
    // Writes an input of about `rows` rows into the directory and returns its path.
    std::function<std::filesystem::path(const ScratchDirectory&, int rows)> makeInput;
    // Reports failure by throwing; runScrub turns the exception into an Outcome and drops the
    // returned metrics.
    ScrubCall scrub;
};

// GoogleTest finds this by argument-dependent lookup and prints the engine's name for a parameter
// instead of the raw bytes of the struct.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

std::filesystem::path makeCSV(const ScratchDirectory& dir, int rows) {
    std::string text = "id,email,name\n";
    for (int i = 0; i < rows; ++i) {
        text += std::to_string(i) + ",user" + std::to_string(i) + "@example.com,\"Name, " + std::to_string(i) + "\"\n";
    }
    return dir.write("users.csv", text);
}

std::filesystem::path makePostgres(const ScratchDirectory& dir, int rows) {
    std::string text = "-- PostgreSQL database dump\nSET client_encoding = 'UTF8';\n";
    text += "COPY public.users (id, email, name) FROM stdin;\n";
    // The first half of the rows goes into the COPY block and the rest into INSERT statements, so
    // both forms are scrubbed in one dump. With rows = 3 the integer division gives one COPY row
    // (0) and two INSERTs (1 and 2).
    for (int i = 0; i < rows / 2; ++i) {
        // The single \t are real tabs that separate columns, while \\t writes a backslash and a t,
        // COPY's escape for a tab inside a value. The name column therefore needs unescaping but
        // still counts as one field.
        text += std::to_string(i) + "\tuser" + std::to_string(i) + "@example.com\tName\\t" + std::to_string(i) + "\n";
    }
    // Ends the COPY data. Without this line the INSERT statements that follow would count as rows
    // of the block.
    text += "\\.\n";
    for (int i = rows / 2; i < rows; ++i) {
        text += "INSERT INTO public.users (id, email, name) VALUES (" + std::to_string(i) + ", 'user" +
                std::to_string(i) + "@example.com', 'Name " + std::to_string(i) + "');\n";
    }
    return dir.write("dump.sql", text);
}

std::filesystem::path makeMySQL(const ScratchDirectory& dir, int rows) {
    std::string text = "-- MySQL dump\n";
    // Each statement carries up to 50 tuples, and the second bound of the inner loop cuts the last
    // one short: 30000 rows make 600 full statements, 3 rows make a single statement with three
    // tuples.
    for (int i = 0; i < rows; i += 50) {
        text += "INSERT INTO `users` (`id`,`email`,`name`) VALUES ";
        for (int j = i; j < i + 50 && j < rows; ++j) {
            if (j > i) text += ",";
            text += "(" + std::to_string(j) + ",'user" + std::to_string(j) + "@example.com','Name " +
                    std::to_string(j) + "')";
        }
        text += ";\n";
    }
    return dir.write("dump.sql", text);
}

std::filesystem::path makeSQLite(const ScratchDirectory& dir, int rows) {
    const std::filesystem::path path = dir.file("app.sqlite");
    // The recursive query counts from 0 to rows - 1: for 10 rows, i = 8 still yields 9, and i = 9
    // stops because 10 < 10 is false. The starting row 0 is unconditional, so the table has at
    // least one row even for rows = 0.
    testing::runScript(path,
                       "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT, name TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                           std::to_string(rows) +
                           ") INSERT INTO users SELECT i, 'user' || i || '@example.com', 'Name ' || i FROM n;");
    return path;
}

const EngineCase csvEngine{"CSV", makeCSV, [](const auto& in, const auto& out, const auto& onProgress, auto stop) {
                               return CSVStreamEngine::scrub({.inputPath = in,
                                                              .outputPath = out,
                                                              .tables = {usersTable("users")},
                                                              .scrubber = scrubber(),
                                                              .onProgress = onProgress,
                                                              .stopToken = stop},
                                                             ',', false);
                           }};
const EngineCase postgresEngine{"PostgreSQL", makePostgres,
                                [](const auto& in, const auto& out, const auto& onProgress, auto stop) {
                                    return PostgresStreamEngine::scrub({.inputPath = in,
                                                                        .outputPath = out,
                                                                        .tables = {usersTable("public.users")},
                                                                        .scrubber = scrubber(),
                                                                        .onProgress = onProgress,
                                                                        .stopToken = stop});
                                }};
const EngineCase mysqlEngine{"MySQL", makeMySQL,
                             [](const auto& in, const auto& out, const auto& onProgress, auto stop) {
                                 return MySQLStreamEngine::scrub({.inputPath = in,
                                                                  .outputPath = out,
                                                                  .tables = {usersTable("users")},
                                                                  .scrubber = scrubber(),
                                                                  .onProgress = onProgress,
                                                                  .stopToken = stop});
                             }};
const EngineCase sqliteEngine{"SQLite", makeSQLite,
                              [](const auto& in, const auto& out, const auto& onProgress, auto stop) {
                                  return SQLiteStreamEngine::scrub({.inputPath = in,
                                                                    .outputPath = out,
                                                                    .tables = {usersTable("users")},
                                                                    .scrubber = scrubber(),
                                                                    .onProgress = onProgress,
                                                                    .stopToken = stop});
                              }};

// MARK: Running a scrub and classifying how it ended

struct Outcome {
    // The numeric values matter twice: they index the name table in operator<<, and they travel as
    // digits through the pipe in runScrubOnSmallDisk. A new kind needs its name at the same
    // position in that table.
    enum class Kind { completed, systemError, veilbrookError, otherError, crashed };
    // The default stands when a child process ends without a usable report, so a lost result
    // cannot pass for a completed run.
    Kind kind = Kind::crashed;
    int errorValue = 0;  // errno of a system error, the VeilbrookError kind
    // Set as soon as a progress report names "Complete", even if the scrub throws afterwards. That
    // is how the tests catch a run that announces success and then fails.
    bool reportedComplete = false;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
    static constexpr const char* names[] = {"completed", "system error", "VeilbrookError", "other error",
                                            "crashed"};
    return os << names[static_cast<int>(outcome.kind)] << " (" << outcome.errorValue << ") "
              << (outcome.reportedComplete ? "with" : "without") << " a Complete report: " << outcome.message;
}

// Runs the scrub in this process and turns each way it can end into an Outcome, so that tests
// compare values instead of catching exceptions. The std::exception handler has to stay last:
// std::system_error derives from it and would otherwise lose its errno.
Outcome runScrub(const ScrubCall& scrub, const std::filesystem::path& in, const std::filesystem::path& out,
                 std::stop_token stop = {}) {
    Outcome outcome;
    const ScrubProgressCallback onProgress = [&](const ScrubProgress& progress) {
        if (progress.currentTable == "Complete") outcome.reportedComplete = true;
    };
    try {
        scrub(in, out, onProgress, stop);
        outcome.kind = Outcome::Kind::completed;
    } catch (const VeilbrookError& error) {
        outcome.kind = Outcome::Kind::veilbrookError;
        outcome.errorValue = static_cast<int>(error.kind());
        outcome.message = error.what();
    } catch (const std::system_error& error) {  // filesystem_error included
        outcome.kind = Outcome::Kind::systemError;
        outcome.errorValue = error.code().value();
        outcome.message = error.what();
    } catch (const std::exception& error) {
        outcome.kind = Outcome::Kind::otherError;
        outcome.message = error.what();
    }
    return outcome;
}

// Runs the scrub in a child process whose files may not grow beyond `fileSizeLimit` bytes.
Outcome runScrubOnSmallDisk(const ScrubCall& scrub, const std::filesystem::path& in,
                            const std::filesystem::path& out, rlim_t fileSizeLimit) {
    // The child sends its Outcome back through this pipe. The limit is set in a child because a
    // lowered hard limit cannot be raised again without privileges, and it would then hold for the
    // rest of the test program.
    int channel[2];
    if (::pipe(channel) != 0) throw std::system_error(errno, std::system_category(), "pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::system_category(), "fork");
    // The child leaves through _exit. Returning would let it carry on as a second copy of the test
    // run, and a plain exit would run static destructors and flush stdio buffers copied from the
    // parent.
    if (child == 0) {
        ::close(channel[0]);
        // The default action of this signal kills the process, which the parent would see as a
        // crash instead of the engine's own handling of a failed write.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        // Exit code 2 makes the parent report a crash rather than a result obtained without the
        // limit.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        const Outcome outcome = runScrub(scrub, in, out);
        // The report is kind, error value, flag and message, separated by single spaces. On Linux
        // a write beyond the limit gives something like "1 27 0 message": systemError, EFBIG, no
        // Complete report. The message comes last because it may itself contain spaces.
        const std::string report = std::to_string(static_cast<int>(outcome.kind)) + " " +
                                   std::to_string(outcome.errorValue) + " " +
                                   (outcome.reportedComplete ? "1 " : "0 ") + outcome.message;
        std::size_t sent = 0;
        while (sent < report.size()) {
            // A pipe may accept only part of the data, so the loop goes on from what was sent. The
            // file size limit applies to regular files, not to pipes, so the report gets through
            // even with a limit of 0.
            const ssize_t n = ::write(channel[1], report.data() + sent, report.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    // Reading to the end comes before waitpid, because a child with a report larger than the
    // pipe's buffer would block in write while the parent waited for it to exit. The end is seen
    // only because the parent has closed its own write end above.
    std::string report;
    char block[4096];
    ssize_t n;
    while ((n = ::read(channel[0], block, sizeof block)) > 0) report.append(block, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    Outcome outcome;
    // Death by a signal, a nonzero exit code or an empty report all keep the kind at crashed, with
    // the raw wait status as the message; on Linux exit code 2 shows up as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) {
        outcome.message = "child status " + std::to_string(status);
        return outcome;
    }
    std::size_t pos = 0;
    // stoi leaves pos at the first character after the number, and erasing pos + 1 characters
    // drops the number with its space: "1 27 0 message" becomes "27 0 message", then "0 message".
    // What is left starts with the flag.
    outcome.kind = static_cast<Outcome::Kind>(std::stoi(report, &pos));
    report.erase(0, pos + 1);
    outcome.errorValue = std::stoi(report, &pos);
    report.erase(0, pos + 1);
    outcome.reportedComplete = report.starts_with('1');
    // Skips the flag and its space. The min keeps substr from throwing when fewer than two
    // characters are left.
    outcome.message = report.substr(std::min<std::size_t>(2, report.size()));
    return outcome;
}

// EFBIG comes from the process limit, ENOSPC from a file system that really is full. The kind must
// match as well, since errorValue holds a VeilbrookError kind in other outcomes. SQLite failures
// arrive as VeilbrookError and do not match here.
bool isDiskFullError(const Outcome& outcome) {
    return outcome.kind == Outcome::Kind::systemError &&
           (outcome.errorValue == EFBIG || outcome.errorValue == ENOSPC);
}

// MARK: A full disk

struct DiskLimitCase {
    // Held by value, so a case stays valid independently of the list it was built from.
    EngineCase engine;
    rlim_t limit;
};

void PrintTo(const DiskLimitCase& c, std::ostream* os) { *os << c.engine.name << " limited to " << c.limit; }

// Runs once for each pairing of a text engine with a limit: three engines and five limits make 15
// tests.
class TextEngineOnFullDisk : public ::testing::TestWithParam<DiskLimitCase> {};

TEST_P(TextEngineOnFullDisk, FailsWithTheWriteErrorAndLeavesTheInputAlone) {
    const DiskLimitCase& c = GetParam();
    ScratchDirectory dir;
    // About 1.5 MB of output: several flushes of the writer before the end.
    const std::filesystem::path in = c.engine.makeInput(dir, 30000);
    const std::string original = readBytes(in);
    // Guards the premise of the test. For the largest limit, 262145, the input must exceed 1048580
    // bytes, so an output of similar size meets the limit long before its end.
    ASSERT_GT(original.size(), 4 * c.limit);

    const Outcome outcome = runScrubOnSmallDisk(c.engine.scrub, in, dir.file("out.dat"), c.limit);

    EXPECT_TRUE(isDiskFullError(outcome)) << outcome;
    EXPECT_FALSE(outcome.reportedComplete) << outcome;
    EXPECT_EQ(readBytes(in), original);
}

std::vector<DiskLimitCase> diskLimitCases() {
    std::vector<DiskLimitCase> cases;
    // A write that crosses the limit is first accepted in part and only the next one fails: with a
    // limit of 1, one byte goes through and then EFBIG follows. The odd limits thus also check
    // that a short write is not taken for a finished one.
    for (const EngineCase& engine : {csvEngine, postgresEngine, mysqlEngine}) {
        // Nothing at all, less than one flush, exactly one flush, one flush and a bit.
        for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{100000}, rlim_t{262144}, rlim_t{262145}}) {
            cases.push_back({engine, limit});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, TextEngineOnFullDisk, ::testing::ValuesIn(diskLimitCases()),
                         [](const auto& info) {
                             // Gives names such as CSV_262144. The limit has to be part of the
                             // name because GoogleTest requires each parameter's name to be unique
                             // within the suite.
                             return std::string(info.param.engine.name) + "_" + std::to_string(info.param.limit);
                         });

// Holds the faults that the text engines report alike, as system errors with an errno. SQLite gets
// separate tests below because its failures have another form.
class TextEngineFaults : public ::testing::TestWithParam<EngineCase> {};

TEST_P(TextEngineFaults, CompletesWhenTheDiskHasRoom) {
    // The same child set-up with room to spare: the limit alone causes the failures above.
    ScratchDirectory dir;
    const std::filesystem::path in = GetParam().makeInput(dir, 30000);
    // 1 << 30 is 1 GiB, far above the output of 30000 rows, while the fork, the limit call and the
    // pipe stay the same as in the failing cases.
    const Outcome outcome = runScrubOnSmallDisk(GetParam().scrub, in, dir.file("out.dat"), rlim_t{1} << 30);
    EXPECT_EQ(outcome.kind, Outcome::Kind::completed) << outcome;
    EXPECT_TRUE(outcome.reportedComplete) << outcome;
}

TEST_P(TextEngineFaults, WritingToDevFullFailsWithNoSpace) {
    if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScratchDirectory dir;
    const std::filesystem::path in = GetParam().makeInput(dir, 30000);
    const std::string original = readBytes(in);

    // No child is needed, since the device itself refuses the data and this process keeps its
    // normal limits.
    const Outcome outcome = runScrub(GetParam().scrub, in, "/dev/full");

    EXPECT_EQ(outcome.kind, Outcome::Kind::systemError) << outcome;
    // The exact errno is required here, unlike in isDiskFullError: without a size limit there is
    // no reason for EFBIG.
    EXPECT_EQ(outcome.errorValue, ENOSPC) << outcome;
    EXPECT_FALSE(outcome.reportedComplete) << outcome;
    EXPECT_EQ(readBytes(in), original);
}

TEST_P(TextEngineFaults, TinyInputThatOnlyFailsAtCloseIsNoSuccess) {
    // Everything fits in the writer's buffer, so the only write happens when the output is
    // closed; that failure must still surface.
    if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScratchDirectory dir;
    // Three rows come to a few hundred bytes at most. To pass, an engine has to check the result
    // of closing its output before it sends the Complete report.
    const std::filesystem::path in = GetParam().makeInput(dir, 3);
    const Outcome outcome = runScrub(GetParam().scrub, in, "/dev/full");
    EXPECT_EQ(outcome.kind, Outcome::Kind::systemError) << outcome;
    EXPECT_FALSE(outcome.reportedComplete) << outcome;
}

// MARK: Read errors and inputs that change

TEST_P(TextEngineFaults, ADirectoryAsInputIsAReadError) {
    ScratchDirectory dir;
    const std::filesystem::path folder = dir.file("folder.sql");
    // On Linux a directory can be opened for reading and only read() fails, with EISDIR. The fault
    // therefore shows up at the first read, after an open that succeeded.
    std::filesystem::create_directory(folder);

    const Outcome outcome = runScrub(GetParam().scrub, folder, dir.file("out.dat"));

    EXPECT_EQ(outcome.kind, Outcome::Kind::systemError) << outcome;
    EXPECT_EQ(outcome.errorValue, EISDIR) << outcome;
    EXPECT_FALSE(outcome.reportedComplete);
}

TEST_P(TextEngineFaults, AnInputThatVanishedAfterInspectionFailsBeforeAnyOutput) {
    ScratchDirectory dir;
    const std::filesystem::path in = GetParam().makeInput(dir, 10);
    // Removing the file before the scrub starts leaves the engine with a path that was valid
    // earlier, and its open must then give ENOENT.
    std::filesystem::remove(in);
    const std::filesystem::path out = dir.file("out.dat");

    const Outcome outcome = runScrub(GetParam().scrub, in, out);

    EXPECT_EQ(outcome.kind, Outcome::Kind::systemError) << outcome;
    EXPECT_EQ(outcome.errorValue, ENOENT) << outcome;
    EXPECT_FALSE(std::filesystem::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Engines, TextEngineFaults, ::testing::Values(csvEngine, postgresEngine, mysqlEngine),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineReaderFaults, AFileCutShortMidLineWhileReadIsAnErrorNotAnEnd) {
    ScratchDirectory dir;
    std::string text;
    // Three chunks of 39-byte lines, so that after the first line is read a large part of the file
    // is still unread and can be cut away.
    while (text.size() < 3 * static_cast<std::size_t>(StreamingLineReader::defaultChunkSize)) {
        text += "0123456789,abcdefghij,klmnopqrstuvwxyz\n";
    }
    const std::filesystem::path path = dir.write("cut.csv", text);
    StreamingLineReader reader(path, StreamingLineReader::defaultChunkSize);
    ASSERT_TRUE(reader.nextLine().has_value());

    // Cut inside a line that the reader has not reached yet.
    std::filesystem::resize_file(path, 2 * StreamingLineReader::defaultChunkSize + 7);
    try {
        // An empty result means end of input, so leaving this loop normally would mean that the
        // missing rows went unnoticed. FAIL also returns from the test.
        while (reader.nextLine()) {
        }
        FAIL() << "a file cut short while it was read ended like a complete one";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::unreadableFile);
        EXPECT_NE(std::string(error.what()).find("changed while it was being read"), std::string::npos);
    }
    // It stays failed: a retry does not turn the damage into an end of input.
    EXPECT_THROW(reader.nextLine(), VeilbrookError);
}

TEST(LineReaderFaults, AFileCutBehindTheReadPositionIsAnErrorToo) {
    ScratchDirectory dir;
    // One line of three chunks without a line break: after the cut to 10 bytes the reader cannot
    // find the end of that line, so it has no complete line to hand out first.
    const std::string text(3 * StreamingLineReader::defaultChunkSize, 'x');
    const std::filesystem::path path = dir.write("cut.txt", text + "\nend\n");
    StreamingLineReader reader(path, StreamingLineReader::defaultChunkSize);
    std::filesystem::resize_file(path, 10);
    EXPECT_THROW(
        {
            while (reader.nextLine()) {
            }
        },
        VeilbrookError);
}

TEST(LineReaderFaults, AFileThatGrowsWhileReadIsAnError) {
    // A dump still being written when the scrub started.
    ScratchDirectory dir;
    const std::filesystem::path path = dir.write("growing.sql", "line 1\nline 2\n");
    StreamingLineReader reader(path, StreamingLineReader::defaultChunkSize);
    {
        // The inner scope closes the stream, which flushes it, before reading starts. The file was
        // 14 bytes long when the reader was opened and has 21 now.
        std::ofstream append(path, std::ios::binary | std::ios::app);
        append << "line 3\n";
    }
    EXPECT_THROW(
        {
            while (reader.nextLine()) {
            }
        },
        VeilbrookError);
}

TEST(LineReaderFaults, TheBatchReaderFailsOnAFileThatChangesSizeToo) {
    // Both directions are tried, since a check for missing bytes alone would accept a file that
    // has grown. Each pass uses a fresh directory and reader.
    for (const bool grows : {false, true}) {
        SCOPED_TRACE(grows ? "grows" : "cut short");
        ScratchDirectory dir;
        std::string text;
        while (text.size() < 3 * LineBatchReader::defaultBatchBytes) text += "0123456789,abcdefghij,klmnopqrstuvwxyz\n";
        const std::filesystem::path path = dir.write("changing.csv", text);
        LineBatchReader reader(path);
        std::string batch;
        // Puts the reader under way before the size changes, so the fault falls between two
        // batches.
        ASSERT_TRUE(reader.fill(batch));
        if (grows) {
            // The temporary stream is destroyed at the end of this statement, so the added bytes
            // are in the file before the next fill.
            std::ofstream(path, std::ios::binary | std::ios::app) << "more\n";
        } else {
            std::filesystem::resize_file(path, 2 * LineBatchReader::defaultBatchBytes + 7);
        }
        try {
            while (reader.fill(batch)) {
            }
            FAIL() << "a file that changed while it was read ended like a complete one";
        } catch (const VeilbrookError& error) {
            EXPECT_EQ(error.kind(), VeilbrookError::Kind::unreadableFile);
            EXPECT_NE(std::string(error.what()).find("changed while it was being read"), std::string::npos);
        }
        // The failure has to last: a caller that tries again must not be told that the input
        // simply ended.
        EXPECT_THROW(reader.fill(batch), VeilbrookError);
    }
}

TEST(LineReaderFaults, AnInputUnlinkedWhileOpenIsStillReadWhole) {
    // The open handle keeps the file's data: nothing is lost, so nothing fails.
    ScratchDirectory dir;
    const std::filesystem::path path = dir.write("gone.csv", "a\nb\nc");
    StreamingLineReader reader(path, StreamingLineReader::defaultChunkSize);
    // On POSIX systems this removes the name only; the data and its size remain until the last
    // open handle is closed, so a size comparison still agrees.
    std::filesystem::remove(path);
    std::string all;
    while (const auto line = reader.nextLine()) all += *line;
    // Plain concatenation gives back the exact text, so nextLine must keep the line breaks and
    // also return the last line, which has none.
    EXPECT_EQ(all, "a\nb\nc");
}

TEST(LineReaderFaults, AFifoIsReadToItsEndWithoutASizeCheck) {
    // Pipes have no size to compare with; their end is the writer closing.
    ScratchDirectory dir;
    const std::filesystem::path fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and the other
    // way round, so a single thread doing both in turn would hang. The child takes the writing
    // side.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::ofstream out(fifo, std::ios::binary);
        out << "x\ny";
        out.close();
        ::_exit(0);
    }
    std::string all;
    {
        StreamingLineReader reader(fifo, StreamingLineReader::defaultChunkSize);
        while (const auto line = reader.nextLine()) all += *line;
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(all, "x\ny");
}

// MARK: SQLite

TEST(SQLiteEngineFaults, AFullDiskDuringTheBackupFailsAndLeavesNoOutput) {
    ScratchDirectory dir;
    const std::filesystem::path in = makeSQLite(dir, 20000);
    const std::string original = readBytes(in);
    // Makes sure that the largest limit below, 65536, is hit while the database is still being
    // copied.
    ASSERT_GT(original.size(), 200000u);
    const std::filesystem::path out = dir.file("out.sqlite");

    // The three runs share one output path, so anything left by one limit would show up in the
    // check after it or get in the way of the next run.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}, rlim_t{65536}}) {
        const Outcome outcome = runScrubOnSmallDisk(sqliteEngine.scrub, in, out, limit);
        EXPECT_EQ(outcome.kind, Outcome::Kind::veilbrookError) << limit << ": " << outcome;
        // A full disk reaches the caller as SQLite's own error here, not as an errno, so
        // isDiskFullError would not recognize it.
        EXPECT_EQ(outcome.errorValue, static_cast<int>(VeilbrookError::Kind::sqliteError)) << outcome;
        EXPECT_FALSE(outcome.reportedComplete) << outcome;
        EXPECT_FALSE(std::filesystem::exists(out)) << limit << ": " << outcome;
    }
    EXPECT_EQ(readBytes(in), original);
}

TEST(SQLiteEngineFaults, AFullDiskWhileRowsAreRewrittenIsNoSuccess) {
    // Room for the copy but not for the longer values and the journal that rewriting needs.
    ScratchDirectory dir;
    const std::filesystem::path in = makeSQLite(dir, 20000);
    const std::string original = readBytes(in);
    // The limit counts for each file separately: the copy may be exactly as large as the input,
    // and the journal has the same allowance of its own. Any growth of the copy beyond that fails.
    const auto limit = static_cast<rlim_t>(original.size());

    const Outcome outcome = runScrubOnSmallDisk(sqliteEngine.scrub, in, dir.file("out.sqlite"), limit);

    // The kind of error is left open, because the failure may surface at different steps.
    // Completion is ruled out, and so is a crash, which would otherwise count as "not completed".
    EXPECT_NE(outcome.kind, Outcome::Kind::completed) << outcome;
    EXPECT_NE(outcome.kind, Outcome::Kind::crashed) << outcome;
    EXPECT_FALSE(outcome.reportedComplete) << outcome;
    EXPECT_EQ(readBytes(in), original);
}

TEST(SQLiteEngineFaults, AnInputThatIsNoDatabaseFailsWithoutOutput) {
    ScratchDirectory dir;
    // The length is given because the literal contains a zero byte at which a plain conversion
    // would stop. The result has SQLite's 16-byte signature but is 23 bytes long, shorter than the
    // 100-byte database header, so a check of the signature alone would accept it.
    const std::filesystem::path in = dir.write("cut.sqlite", std::string("SQLite format 3\0", 16) + "garbage");
    const std::filesystem::path out = dir.file("out.sqlite");

    const Outcome outcome = runScrub(sqliteEngine.scrub, in, out);

    EXPECT_EQ(outcome.kind, Outcome::Kind::veilbrookError) << outcome;
    EXPECT_FALSE(outcome.reportedComplete);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(SQLiteEngineFaults, AnInputThatVanishedAfterInspectionFailsBeforeAnyOutput) {
    ScratchDirectory dir;
    const std::filesystem::path in = makeSQLite(dir, 10);
    std::filesystem::remove(in);
    const std::filesystem::path out = dir.file("out.sqlite");

    const Outcome outcome = runScrub(sqliteEngine.scrub, in, out);

    EXPECT_NE(outcome.kind, Outcome::Kind::completed) << outcome;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(SQLiteEngineFaults, ADatabaseCutShortAfterInspectionIsNoSuccess) {
    ScratchDirectory dir;
    const std::filesystem::path in = makeSQLite(dir, 20000);
    // The first half keeps a valid header that still describes the full database, while the pages
    // at the back are gone.
    std::filesystem::resize_file(in, std::filesystem::file_size(in) / 2);
    const std::filesystem::path out = dir.file("out.sqlite");

    const Outcome outcome = runScrub(sqliteEngine.scrub, in, out);

    EXPECT_NE(outcome.kind, Outcome::Kind::completed) << outcome;
    EXPECT_FALSE(outcome.reportedComplete);
}

// MARK: The output's name changes only when a run succeeds

const std::string earlierOutput = "the output of an earlier run\n";
// Room for the start of the copy, not for all of it: every engine fails part way.
constexpr rlim_t smallDisk = 65536;

// Both fields are compared because errorValue alone is ambiguous: the number of a VeilbrookError
// kind can equal some errno.
bool isCancellation(const Outcome& outcome) {
    return outcome.kind == Outcome::Kind::veilbrookError &&
           outcome.errorValue == static_cast<int>(VeilbrookError::Kind::cancelled);
}

// Accepts whatever error an engine throws, since text engines and SQLite differ in that. A crash
// is excluded because it would leave no evidence that the engine handled the fault itself.
bool failedCleanly(const Outcome& outcome) {
    return outcome.kind != Outcome::Kind::completed && outcome.kind != Outcome::Kind::crashed &&
           !outcome.reportedComplete;
}

// Unlike the suites above, this one includes SQLite: what happens to the output's name must be the
// same for all four engines.
class OutputName : public ::testing::TestWithParam<EngineCase> {};

TEST_P(OutputName, AnExistingOutputSurvivesAFailedAndACancelledRunByteForByte) {
    ScratchDirectory dir;
    const std::filesystem::path in = GetParam().makeInput(dir, 30000);
    const std::filesystem::path out = dir.write("out.dat", earlierOutput);

    const Outcome failed = runScrubOnSmallDisk(GetParam().scrub, in, out, smallDisk);
    EXPECT_TRUE(failedCleanly(failed)) << failed;
    EXPECT_EQ(readBytes(out), earlierOutput);
    // The child has ended through _exit by now, which runs no exit handlers, so the engine must
    // have removed its partial file while the error was passing through it.
    EXPECT_TRUE(partialFilesIn(dir.file(".")).empty());

    std::stop_source stop;
    // Requested before the scrub starts, so the result does not depend on timing: the engine finds
    // the token already stopped.
    stop.request_stop();
    const Outcome cancelled = runScrub(GetParam().scrub, in, out, stop.get_token());
    EXPECT_TRUE(isCancellation(cancelled)) << cancelled;
    EXPECT_EQ(readBytes(out), earlierOutput);
    EXPECT_TRUE(partialFilesIn(dir.file(".")).empty());
}

TEST_P(OutputName, AFailedOrCancelledRunLeavesNoFileAtAll) {
    ScratchDirectory dir;
    const std::filesystem::path in = GetParam().makeInput(dir, 30000);
    const std::filesystem::path out = dir.file("out.dat");
    // Compares the whole directory before and after, so a leftover counts under any name,
    // including names that partialFilesIn does not look for.
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("."))) names.push_back(entry.path().filename());
        return names;
    };
    const std::vector<std::string> before = entries();

    EXPECT_TRUE(failedCleanly(runScrubOnSmallDisk(GetParam().scrub, in, out, smallDisk)));
    EXPECT_EQ(entries(), before);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(isCancellation(runScrub(GetParam().scrub, in, out, stop.get_token())));
    EXPECT_EQ(entries(), before);
}

TEST_P(OutputName, APlantedLinkIsReplacedNotFollowed) {
    // Fixes the mode expected below: a file created with 0666 under umask 022 gets 0644. It has to
    // be in force before the engine creates its output.
    const testing::UmaskOverride umask(022);
    ScratchDirectory dir;
    const std::filesystem::path in = GetParam().makeInput(dir, 3000);
    const std::filesystem::path victim = dir.write("victim.txt", "another user's file");
    const std::filesystem::path out = dir.file("out.dat");
    std::filesystem::create_symlink(victim, out);

    EXPECT_TRUE(failedCleanly(runScrubOnSmallDisk(GetParam().scrub, in, out, 1024)));
    // Reads the link itself rather than the file behind it, so it shows that the name still points
    // at the same target.
    EXPECT_EQ(std::filesystem::read_symlink(out), victim) << "a failed run left the link as it was";

    // Opening the output by name for writing would follow the link and overwrite the victim. The
    // checks below require the link itself to be replaced by a regular file and the victim's text
    // to be intact.
    const Outcome completed = runScrub(GetParam().scrub, in, out);
    ASSERT_EQ(completed.kind, Outcome::Kind::completed) << completed;
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
    EXPECT_EQ(testing::modeOf(out), 0644u) << "the mode of a new file under the umask";
    EXPECT_EQ(readBytes(victim), "another user's file");
    EXPECT_TRUE(partialFilesIn(dir.file(".")).empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, OutputName, ::testing::Values(csvEngine, postgresEngine, mysqlEngine, sqliteEngine),
                         [](const auto& info) { return std::string(info.param.name); });

// MARK: An older database at the output

// Leaves `path` as a database whose last writer ended abruptly: `mode` "WAL" keeps committed rows
// in path-wal, "DELETE" leaves a hot rollback journal in path-journal. Its rows hold `marker`.
void leaveInterruptedDatabase(const std::filesystem::path& path, const std::string& mode, const std::string& marker) {
    // A separate process can end with the database still open. Closing it in the normal way would
    // clean up the very journal files that the test needs.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        sqlite::OpenResult db = sqlite::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // Inserts 2000 rows with ids from first to first + 1999, so rows(0) and rows(2000) do not
        // collide on the primary key. The marker goes into the email column, and the name is a
        // plain x.
        const auto rows = [&](int first) {
            return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
                   "INSERT INTO users SELECT i + " + std::to_string(first) + ", '" + marker + "' || i, 'x' FROM n;";
        };
        // In WAL mode the checkpoint moves the first 2000 rows into the database and empties the
        // log, so the next 2000 exist only in path-wal. In DELETE mode the transaction is left
        // open; the tiny cache forces changed pages out to the database file early, which requires
        // the rollback journal to be on disk first.
        const std::string script =
            "PRAGMA journal_mode=" + mode + "; PRAGMA cache_size=1;"
            "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT, name TEXT);" + rows(0) +
            (mode == "WAL" ? "PRAGMA wal_checkpoint(TRUNCATE);" + rows(2000)
                           : "BEGIN; UPDATE users SET name = '" + marker + "';");
        const bool done = db.ok() && !sqlite::exec(db.db.get(), script).has_value();
        ::_exit(done ? 0 : 1);  // no close: what a crashed writer leaves
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SQLiteOutputFaults, JournalsOfTheReplacedDatabaseAreNotAppliedToTheNewOne) {
    for (const std::string mode : {"WAL", "DELETE"}) {
        SCOPED_TRACE(mode);
        ScratchDirectory dir;
        const std::filesystem::path in = makeSQLite(dir, 500);
        const std::filesystem::path out = dir.file("out.sqlite");
        leaveInterruptedDatabase(out, mode, "older-secret-");
        const std::string journal = out.string() + (mode == "WAL" ? "-wal" : "-journal");
        // Confirms that there is something to misapply; with an empty journal the checks below
        // would pass without proving anything.
        ASSERT_GT(std::filesystem::file_size(journal), 0u);

        const Outcome outcome = runScrub(sqliteEngine.scrub, in, out);
        ASSERT_EQ(outcome.kind, Outcome::Kind::completed) << outcome;

        // Checked before the queries below, because opening the database may itself create or
        // remove these files. SQLite finds them by name, so one left from the old database would
        // be taken as belonging to the new one.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(std::filesystem::exists(out.string() + suffix)) << suffix;
        }
        EXPECT_EQ(testing::queryValue(out, "PRAGMA integrity_check"), "ok");
        // 500 is the row count of the input; the older database held 2000 or 4000.
        EXPECT_EQ(testing::queryValue(out, "SELECT count(*) FROM users"), "500");
        // Looks at both columns because the marker sits in email after the inserts, and also in
        // name after the unfinished UPDATE of the DELETE case.
        EXPECT_EQ(testing::queryValue(out, "SELECT count(*) FROM users WHERE name LIKE 'older-secret-%' OR "
                                           "email LIKE 'older-secret-%'"),
                  "0");
    }
}

TEST(SQLiteOutputFaults, AnInputNamedLikeTheOutputsJournalIsKept) {
    ScratchDirectory dir;
    const std::filesystem::path made = makeSQLite(dir, 100);
    // The input bears the very name SQLite would give the write-ahead log of the output, so an
    // engine that clears old journals next to its output by name alone would delete its own input.
    const std::filesystem::path in = dir.file("out.sqlite-wal");
    std::filesystem::rename(made, in);
    const std::string original = readBytes(in);

    EXPECT_EQ(runScrub(sqliteEngine.scrub, in, dir.file("out.sqlite")).kind, Outcome::Kind::completed);
    EXPECT_EQ(readBytes(in), original);
}

}  // namespace
}  // namespace veilbrook
