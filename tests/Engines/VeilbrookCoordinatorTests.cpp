/*
 * Runs VeilbrookCoordinator on small files in scratch folders and checks results, errors and what
 * is left on disk. A typical scrub test writes an input, inspects it, turns the inspection's
 * tables into rules with emailRuled and hands both to runScrub with an output path. The
 * CoordinatorSameFile tests share a fixture with one inspected input and check after a refusal
 * that this input is unchanged. The CoordinatorJobs tests use a coordinator object instead, which
 * queues jobs for a worker thread and delivers results through callbacks or futures.
 */
#include "Engines/VeilbrookCoordinator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Engines/CSVStreamEngine.h"
#include "Models/VeilbrookError.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::ScratchDirectory;

// Three rows, so ruling the email column scrubs 3 cells. The backup column repeats two of those
// emails and is empty for Bob, which makes 2 leaks when it is left unruled.
const std::string peopleCSV =
    "name,email,backup\n"
    "Ann Smith,ann.smith@example.com,ann.smith@example.com\n"
    "Bob Jones,bob.jones@example.com,\n"
    "Cy Twombly,cy@example.com,cy@example.com\n";

// Only VeilbrookError is caught; another exception passes through and fails the test with its own
// message.
template <typename Function>
VeilbrookError::Kind errorKindOf(Function&& function) {
    try {
        function();
    } catch (const VeilbrookError& error) {
        return error.kind();
    }
    // The failure is recorded here because the value returned next is a real kind, and a test that
    // expects cancelled would otherwise pass without an exception.
    ADD_FAILURE() << "no VeilbrookError thrown";
    return VeilbrookError::Kind::cancelled;
}

std::string veilbrookErrorMessage(const std::function<void()>& function) {
    try {
        function();
    } catch (const VeilbrookError& error) {
        return error.what();
    }
    // Matches none of the expected messages, so a call that does not throw fails the caller's
    // comparison and says why.
    return "no VeilbrookError thrown";
}

fs::file_time_type modificationTime(const fs::path& path) { return fs::last_write_time(path); }

// Only the email column is ruled; `backup` repeats some emails unruled, so they leak.
std::vector<TableSchema> emailRuled(const DumpInspectionResult& inspection) {
    // Works on a copy, so a test can pass the untouched inspection along with these rules.
    std::vector<TableSchema> tables = inspection.tables;
    // Sets both fields on each column, so whatever the inspection proposed is overwritten. The at
    // call throws if no table was found, where an index would read past an empty vector.
    for (ColumnRule& rule : tables.at(0).columns) {
        rule.isEnabled = rule.columnName == "email";
        rule.strategy = rule.isEnabled ? ScrubStrategy::deterministicEmail : ScrubStrategy::keepAsIs;
    }
    return tables;
}

// MARK: inspection

TEST(CoordinatorInspection, RefusesWhatIsNoReadableNonEmptyDump) {
    ScratchDirectory scratch;
    scratch.write("empty.sql", "");
    scratch.write("empty.csv", "");
    // The length of 12 keeps the NUL bytes, at which a plain C string would end. The literal is
    // split because the E would otherwise count as another hex digit of the escape. The readable
    // line that follows must not make the file pass as text.
    scratch.write("binary.dat", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0", 12) + "id,name\n");
    fs::create_directories(scratch.file("folder.csv"));
    struct Case {
        std::string name;
        std::string detail;
    };
    // The two empty files get different messages, as the .csv one is reported in terms of CSV. The
    // folder shows that a matching extension is not enough.
    for (const Case& c : {Case{"missing.sql", "File does not exist or is not readable."},
                          Case{"folder.csv", "File does not exist or is not readable."},
                          Case{"empty.sql", "File is empty."},
                          Case{"empty.csv", "CSV/TSV file appears to be empty."},
                          Case{"binary.dat", "File holds binary data and is neither a text dump nor a SQLite database."}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(veilbrookErrorMessage([&] { VeilbrookCoordinator::runInspection(scratch.file(c.name)); }),
                  "Could not read dump file: " + c.detail);
    }
}

TEST(CoordinatorInspection, DelimitedFilesReportTheCsvEnginesOwnFormat) {
    ScratchDirectory scratch;
    // Named .csv, but tab separated: the engine's delimiter decides.
    const auto path = scratch.write("people.csv", "name\temail\nAnn\tann@example.com\n");
    const DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(path);
    // The two answers differ for this file: detectFormat says csv, while the inspection reports
    // tsv along with the tab it found.
    EXPECT_EQ(VeilbrookCoordinator::detectFormat(path), DumpFormat::csv);
    EXPECT_EQ(inspection.format, DumpFormat::tsv);
    EXPECT_EQ(inspection.csvDelimiter, std::optional<char>('\t'));
    EXPECT_EQ(inspection.filePath, path);
}

// MARK: refusing to write the input

class CoordinatorSameFile : public ::testing::Test {
protected:
    // The folder sub must exist for paths that go through it and back with dots to resolve. The
    // modification time is taken last, after the input is written and inspected, as the baseline
    // for later checks.
    void SetUp() override {
        fs::create_directories(scratch.file("sub"));
        input = scratch.write("people.csv", peopleCSV);
        inspection = VeilbrookCoordinator::runInspection(input);
        before = modificationTime(input);
    }

    // Tries a scrub to the given output and expects the refusal, then checks the input. The
    // modification time catches a rewrite that happens to leave the same bytes.
    void expectRefusedAndUntouched(const fs::path& output) {
        SCOPED_TRACE(output.string());
        EXPECT_EQ(errorKindOf([&] {
                      VeilbrookCoordinator::runScrub(inspection, emailRuled(inspection), "salt", output, {}, {});
                  }),
                  VeilbrookError::Kind::outputMatchesInput);
        EXPECT_EQ(readBytes(input), peopleCSV);
        EXPECT_EQ(modificationTime(input), before);
    }

    ScratchDirectory scratch;
    fs::path input;
    DumpInspectionResult inspection;
    fs::file_time_type before;
};

TEST_F(CoordinatorSameFile, SpellingsOfTheInputPathAreRefused) {
    expectRefusedAndUntouched(input);
    // These spellings differ as text but name the same file, so comparing the path strings would
    // let them through.
    expectRefusedAndUntouched(input.parent_path() / "." / "people.csv");
    expectRefusedAndUntouched(input.parent_path() / "sub" / ".." / "people.csv");
    expectRefusedAndUntouched(input.parent_path() / "sub" / "." / ".." / "." / "people.csv");
}

TEST_F(CoordinatorSameFile, RelativeSpellingIsRefused) {
    // The working directory belongs to the whole process, so it is put back for later tests, and
    // before the fixture deletes the folder it points into.
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.file("sub"));
    expectRefusedAndUntouched("../people.csv");
    fs::current_path(previous);
}

TEST_F(CoordinatorSameFile, SymbolicAndHardLinksToTheInputAreRefused) {
    fs::create_symlink(input, scratch.file("link.csv"));
    // A hard link is a second name for the same file and resolves to no other path, so it can be
    // recognised only by the identity of the file.
    fs::create_hard_link(input, scratch.file("hard.csv"));
    expectRefusedAndUntouched(scratch.file("link.csv"));
    expectRefusedAndUntouched(scratch.file("hard.csv"));
    // The link must still be a link: replacing it with an output file would leave the input intact
    // but lose the link.
    EXPECT_TRUE(fs::is_symlink(scratch.file("link.csv")));
    EXPECT_EQ(readBytes(scratch.file("hard.csv")), peopleCSV);
}

TEST_F(CoordinatorSameFile, JournalFilesBesideTheInputAreRefused) {
    // Replacing a database's write-ahead log or journal loses what it holds of the input.
    fs::create_directory_symlink(scratch.file("."), scratch.file("linked-folder"));
    // Each suffix is tried under three spellings: directly, through sub and back, and through a
    // linked folder. The last needs the folder's link resolved before the names are compared.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string name = std::string("people.csv") + suffix;
        const fs::path companion = scratch.write(name, "pages of the input");
        expectRefusedAndUntouched(companion);
        expectRefusedAndUntouched(scratch.file("sub") / ".." / name);
        expectRefusedAndUntouched(scratch.file("linked-folder") / name);
        fs::remove(companion);
        expectRefusedAndUntouched(companion);  // one the database has not made yet
        // The refusal must come before an output is created, so nothing may appear under this
        // name.
        EXPECT_FALSE(fs::exists(companion));
    }
    // An input opened through a link keeps its journal beside the file the link names.
    fs::create_symlink(input, scratch.file("alias.csv"));
    // Only the path changes: the run now sees alias.csv as its input, while the output is
    // people.csv-wal, beside the file behind the link. Adding the suffix to the alias alone would
    // give alias.csv-wal and miss it.
    DumpInspectionResult throughLink = inspection;
    throughLink.filePath = scratch.file("alias.csv");
    const fs::path wal = scratch.write("people.csv-wal", "pages of the input");
    EXPECT_EQ(errorKindOf([&] {
                  VeilbrookCoordinator::runScrub(throughLink, emailRuled(inspection), "salt", wal, {}, {});
              }),
              VeilbrookError::Kind::outputMatchesInput);
    EXPECT_EQ(readBytes(wal), "pages of the input");
    // Only those three names: another file beside the input is an ordinary output.
    EXPECT_NO_THROW(
        VeilbrookCoordinator::runScrub(inspection, emailRuled(inspection), "salt", scratch.file("people.csv-clean"), {}, {}));
}

TEST(CoordinatorScrub, OutputWhoseJournalFileWouldBeTheInputIsRefused) {
    // SQLite would treat the input as the output's journal, and may write to it or remove it.
    ScratchDirectory scratch;
    const auto input = scratch.write("people.csv-journal", peopleCSV);
    const DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(input);
    // Two ways to collide: people.csv plus -journal is the input's own name, while other.sqlite
    // plus -wal is a link that leads to the input. The second is found only if the link is
    // followed.
    fs::create_symlink(input, scratch.file("other.sqlite-wal"));
    for (const fs::path& output : {scratch.file("people.csv"), scratch.file("other.sqlite")}) {
        SCOPED_TRACE(output.string());
        EXPECT_EQ(errorKindOf([&] {
                      VeilbrookCoordinator::runScrub(inspection, emailRuled(inspection), "salt", output, {}, {});
                  }),
                  VeilbrookError::Kind::outputMatchesInput);
        EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_EQ(readBytes(input), peopleCSV);
}

TEST_F(CoordinatorSameFile, SameFileWinsOverAMissingCsvTable) {
    // Without tables this call has two reasons to fail. The refusal to overwrite the input must
    // win over the message about a missing CSV table.
    EXPECT_EQ(errorKindOf([&] { VeilbrookCoordinator::runScrub(inspection, {}, "salt", input, {}, {}); }),
              VeilbrookError::Kind::outputMatchesInput);
}

TEST(CoordinatorScrub, DelimitedInputWithoutATableTouchesNothing) {
    ScratchDirectory scratch;
    const auto input = scratch.write("people.csv", peopleCSV);
    for (const DumpFormat format : {DumpFormat::csv, DumpFormat::tsv}) {
        DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(input);
        // Sets the format by hand, so both delimited formats take the same check whatever the
        // inspection found.
        inspection.format = format;
        const auto output = scratch.file("out.csv");
        EXPECT_EQ(veilbrookErrorMessage([&] { VeilbrookCoordinator::runScrub(inspection, {}, "s", output, {}, {}); }),
                  "Could not read dump file: No CSV table found.");
        EXPECT_FALSE(fs::exists(output));
    }
}

// MARK: the delimiter handed to the engine

TEST(CoordinatorScrub, MissingDelimiterFallsBackByFormat) {
    struct Case {
        DumpFormat format;
        std::string content;
        std::int64_t expectedCells;
    };
    // The ruled column is the second; the wrong delimiter would leave the file one column wide.
    for (const Case& c : {Case{DumpFormat::csv, "name,email\nAnn,ann@example.com\n", 1},
                          Case{DumpFormat::tsv, "name\temail\nAnn\tann@example.com\n", 1},
                          Case{DumpFormat::csv, "name\temail\nAnn\tann@example.com\n", 0}}) {
        // A new folder for each case, so no output of an earlier case is in the way.
        ScratchDirectory scratch;
        const auto input = scratch.write("people.txt", c.content);
        DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(input);
        inspection.format = c.format;
        // With the delimiter gone, the format is all that is left to choose one from.
        inspection.csvDelimiter.reset();
        std::vector<TableSchema> tables = inspection.tables;
        // Guards the access to the first table below.
        ASSERT_EQ(tables.size(), 1u);
        // Replaces the inspected columns with a fixed pair, so the email rule sits in second place
        // in each case, even where the format does not fit the file.
        tables[0].columns = {ColumnRule{.columnName = "name"},
                             ColumnRule{.columnName = "email", .strategy = ScrubStrategy::constantRedact,
                                        .isEnabled = true}};
        // The first two cases have a format that fits their content and scrub 1 cell. The third
        // holds tabs but says csv, so the fallback is a comma, each line stays a single cell and
        // nothing is scrubbed.
        const ScrubAuditSummary summary =
            VeilbrookCoordinator::runScrub(inspection, tables, "salt", scratch.file("out.txt"), {}, {});
        EXPECT_EQ(summary.cellsScrubbed, c.expectedCells) << rawValue(c.format) << " " << c.content;
    }
}

// MARK: the audit

TEST(CoordinatorScrub, AuditReportsTheRunAndTheLeaksLeftInTheOutput) {
    ScratchDirectory scratch;
    const auto input = scratch.write("people.csv", peopleCSV);
    DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(input);
    // Throughput comes from the inspection's size, whatever the engine read.
    inspection.fileSizeBytes = 10 * 1048576;
    // A path with a detour through out, which resolves to clean.csv in the scratch folder. The
    // summary must give it back as it was passed, while the size check below uses the plain path.
    // The folder out has to exist before the run for the detour to work.
    const auto output = scratch.file("out") / ".." / "clean.csv";
    fs::create_directories(scratch.file("out"));

    std::vector<ScrubProgress> reports;
    const auto started = std::chrono::system_clock::now();
    const ScrubAuditSummary summary = VeilbrookCoordinator::runScrub(
        inspection, emailRuled(inspection), "audit-salt", output,
        [&reports](const ScrubProgress& progress) { reports.push_back(progress); }, {});
    const auto ended = std::chrono::system_clock::now();

    EXPECT_EQ(summary.inputPath, input);
    EXPECT_EQ(summary.outputPath, output);
    EXPECT_EQ(summary.format, DumpFormat::csv);
    EXPECT_EQ(summary.inputBytes, 10 * 1048576);
    EXPECT_EQ(summary.outputBytes, static_cast<std::int64_t>(fs::file_size(scratch.file("clean.csv"))));
    // The header line is not counted: three people give 3 rows and 3 scrubbed email cells.
    EXPECT_EQ(summary.rowsProcessed, 3);
    EXPECT_EQ(summary.cellsScrubbed, 3);
    // The duration has a floor of one millisecond, which keeps the division for the throughput
    // finite on a run this short.
    EXPECT_GE(summary.durationSeconds, 0.001);
    EXPECT_DOUBLE_EQ(summary.throughputMBPerSec, 10.0 / summary.durationSeconds);
    EXPECT_GT(summary.peakMemoryMB, 1.0);
    // The unruled backup column still carries two of the sampled emails.
    EXPECT_EQ(summary.residualLeaksFound, 2);
    EXPECT_EQ(summary.residualLeakSamples,
              (std::vector<std::string>{"ann.smith@example.com", "cy@example.com"}));
    // Bracketed by two readings of the system clock, as the exact time cannot be known.
    EXPECT_GE(summary.completedAt, started);
    EXPECT_LE(summary.completedAt, ended);
    ASSERT_FALSE(reports.empty());
    // The final report must arrive even when the run is too short for a throttled one.
    EXPECT_EQ(reports.back().currentTable, "Complete");
    EXPECT_EQ(readBytes(input), peopleCSV);
}

// MARK: failed runs leave the output as it was

TEST(CoordinatorScrub, FailedRunLeavesAnExistingOutputAsItWas) {
    ScratchDirectory scratch;
    const auto input = scratch.write("people.csv", peopleCSV);
    const DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(input);
    // The file of an earlier run sits where this run writes; a failure must not cost it.
    const std::string earlier = "name,email,backup\nearlier,run,output\n";
    const auto output = scratch.write("clean.csv", earlier);
    // The inspection was made while the file existed, so the run has valid rules and fails only
    // when it needs the input itself.
    fs::remove(input);
    EXPECT_THROW(VeilbrookCoordinator::runScrub(inspection, emailRuled(inspection), "s", output, {}, {}),
                 fs::filesystem_error);
    // Compares the content, since a truncated or half-written file would still exist.
    EXPECT_EQ(readBytes(output), earlier);
}

TEST(CoordinatorScrub, FailedRunLeavesAnOutputThatIsNoRegularFile) {
    ScratchDirectory scratch;
    const auto input = scratch.write("people.csv", peopleCSV);
    const DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(input);
    const auto pipe = scratch.file("pipe.csv");
    // The pipe stands at the output path. Without it the check at the end would have nothing to
    // look at, so the test stops if it cannot be made.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::remove(input);  // fails before the pipe is opened, which would block
    EXPECT_THROW(VeilbrookCoordinator::runScrub(inspection, emailRuled(inspection), "s", pipe, {}, {}),
                 fs::filesystem_error);
    // Neither the failed run nor its cleanup may delete the pipe or put a regular file in its
    // place.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST(CoordinatorScrub, CancelledRunThrowsAndLeavesNoOutput) {
    ScratchDirectory scratch;
    std::string rows = peopleCSV;
    for (int i = 0; i < 3000; ++i) {  // past the engine's first polling point
        rows += "Row " + std::to_string(i) + ",row" + std::to_string(i) + "@example.com,\n";
    }
    const auto input = scratch.write("people.csv", rows);
    const DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(input);
    std::stop_source stop;
    // The stop is requested before the run starts, so the result does not depend on timing; the
    // engine has only to look at the token once.
    stop.request_stop();
    const auto output = scratch.file("clean.csv");
    EXPECT_EQ(errorKindOf([&] {
                  VeilbrookCoordinator::runScrub(inspection, emailRuled(inspection), "s", output, {}, stop.get_token());
              }),
              VeilbrookError::Kind::cancelled);
    EXPECT_FALSE(fs::exists(output));
}

// MARK: the job queue

TEST(CoordinatorJobs, RunOneAtATimeInSubmissionOrderOnOneWorkerThread) {
    ScratchDirectory scratch;
    std::vector<fs::path> inputs;
    for (int i = 0; i < 6; ++i) {
        inputs.push_back(scratch.write("t" + std::to_string(i) + ".csv", "id,email\n" + std::to_string(i) + ",a@b.cd\n"));
    }

    // The callbacks reach these variables by reference from the worker thread. They are declared
    // outside the inner block, so they outlive the coordinator and the jobs it still finishes
    // while it is destroyed.
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    int running = 0;
    int mostAtOnce = 0;
    std::vector<std::future<void>> done;
    {
        VeilbrookCoordinator coordinator;
        for (int i = 0; i < 6; ++i) {
            // A promise can be moved but not copied; holding it through a shared pointer keeps the
            // callback copyable and the promise alive until the job has run.
            auto finished = std::make_shared<std::promise<void>>();
            done.push_back(finished->get_future());
            // The callback takes i by value, because the loop variable has moved on by the time
            // the job runs.
            coordinator.inspect(inputs[static_cast<std::size_t>(i)],
                                [&, i, finished](VeilbrookCoordinator::Outcome<DumpInspectionResult> outcome) {
                                    {
                                        const std::lock_guard lock(mutex);
                                        // Counts callbacks in progress. If two overlapped, the
                                        // second would raise the count to 2 before the first
                                        // lowered it, and mostAtOnce would keep that.
                                        mostAtOnce = std::max(mostAtOnce, ++running);
                                        EXPECT_TRUE(outcome.value.has_value());
                                        EXPECT_FALSE(outcome.error);
                                        order.push_back(i);
                                        threads.push_back(std::this_thread::get_id());
                                    }
                                    // Gives up the processor while the lock is free, so a second
                                    // worker, if there were one, would get the chance to overlap.
                                    std::this_thread::yield();
                                    {
                                        const std::lock_guard lock(mutex);
                                        --running;
                                    }
                                    finished->set_value();
                                });
        }
    }  // destroying the coordinator drains the queue first
    for (auto& future : done) {
        // A wait of zero only asks whether the job is done. A longer one would hide a coordinator
        // that was destroyed with jobs still running.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mostAtOnce, 1);
    // Also guards the call to front below, which needs a non-empty vector.
    ASSERT_EQ(threads.size(), 6u);
    for (const std::thread::id id : threads) {
        EXPECT_EQ(id, threads.front());
        // The callbacks must run on the worker, not on the thread that submitted the jobs.
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(CoordinatorJobs, FuturesAndCallbacksCarryValuesAndErrors) {
    ScratchDirectory scratch;
    const auto input = scratch.write("people.csv", peopleCSV);
    VeilbrookCoordinator coordinator;

    // Without a callback the same call returns a future. Submitting does not throw; the error
    // waits in the future until get rethrows it here.
    std::future<DumpInspectionResult> missing = coordinator.inspect(scratch.file("missing.csv"));
    EXPECT_THROW(missing.get(), VeilbrookError);

    const DumpInspectionResult inspection = coordinator.inspect(input).get();
    // Carries the outcome from the worker thread to this one; get below blocks until the callback
    // has set it.
    std::promise<VeilbrookCoordinator::Outcome<ScrubAuditSummary>> delivered;
    // The output is the input itself, so the job is refused. With a callback the error arrives
    // inside the outcome, with the value left empty.
    coordinator.scrub(inspection, emailRuled(inspection), "salt", input, {}, {},
                      [&delivered](VeilbrookCoordinator::Outcome<ScrubAuditSummary> outcome) {
                          delivered.set_value(std::move(outcome));
                      });
    const VeilbrookCoordinator::Outcome<ScrubAuditSummary> refused = delivered.get_future().get();
    EXPECT_FALSE(refused.value.has_value());
    // Rethrowing an empty exception pointer is undefined, so the test must stop here if there is
    // none.
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(errorKindOf([&] { std::rethrow_exception(refused.error); }), VeilbrookError::Kind::outputMatchesInput);

    // A throwing callback does not stop the worker from running the next job.
    coordinator.inspect(input, [](VeilbrookCoordinator::Outcome<DumpInspectionResult>) {
        throw std::runtime_error("callback failure");
    });
    // Jobs run in order, so the throwing callback has already run when this one starts. Had its
    // exception left the worker thread, the program would have ended instead of reaching the
    // result.
    const ScrubAuditSummary summary =
        coordinator.scrub(inspection, emailRuled(inspection), "salt", scratch.file("clean.csv"), {}).get();
    EXPECT_EQ(summary.cellsScrubbed, 3);
}

}  // namespace
}  // namespace veilbrook
