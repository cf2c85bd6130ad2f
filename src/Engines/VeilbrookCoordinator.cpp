/*
 * Queues inspections and scrubs for a single worker thread and runs the steps of each. The public
 * inspect and scrub wrap runInspection or runScrub in a closure that delivers its result or
 * exception through a promise or a completion callback, and enqueue passes it to workerLoop.
 * runScrub refuses outputs that could damage the input, checks the rules, lets runEngine pick the
 * engine by format, then scans the finished output for leaks and fills the summary. The mutex
 * guards just the queue; jobs own copies of their arguments and run without the lock.
 */
#include "Engines/VeilbrookCoordinator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "Engines/CSVStreamEngine.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/DumpFormatDetector.h"
#include "Engines/InputFileSize.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Engines/PostgresStreamEngine.h"
#include "Engines/ResidualLeakScanner.h"
#include "Engines/RuleOperations.h"
#include "Engines/SQLiteStreamEngine.h"
#include "Models/VeilbrookError.h"
#include "Platform/Clock.h"
#include "Platform/ResidentMemory.h"

namespace veilbrook {

namespace {

namespace fs = std::filesystem;

// Only regular files are dumps: a directory or a pipe cannot be read twice from its start,
// which inspection and scrub both do.
bool isReadableRegularFile(const fs::path& path) {
    // stat follows symbolic links, so a link to a regular file is accepted and a link to a
    // directory is not.
    struct stat attributes {};
    return ::stat(path.c_str(), &attributes) == 0 && S_ISREG(attributes.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The path with "." and ".." removed and made absolute; links are not followed.
fs::path standardized(const fs::path& path) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(path, ignored);
    // The error_code overload returns an empty path on failure instead of throwing; the path as
    // given is then normalised. Normalising is purely textual, so it also works for an output that
    // does not exist yet.
    if (absolute.empty()) {
        absolute = path;
    }
    return absolute.lexically_normal();
}

// The same file under another name: a symbolic link to the input, or a hard link of it.
bool namesSameFile(const fs::path& input, const fs::path& output) {
    // Inode numbers are unique only within a device, so both must match. When either file cannot
    // be examined the answer is false, which is the usual case for a new output; runScrub
    // therefore compares the paths as well.
    struct stat inputAttributes {};
    struct stat outputAttributes {};
    return ::stat(input.c_str(), &inputAttributes) == 0 && ::stat(output.c_str(), &outputAttributes) == 0 &&
           inputAttributes.st_dev == outputAttributes.st_dev && inputAttributes.st_ino == outputAttributes.st_ino;
}

// Where a rename to `path` lands: its folder with links resolved, and its own name.
fs::path directoryEntry(const fs::path& path) {
    // Only the folder is resolved, because a rename replaces a link at the final name rather than
    // the file it points to. weakly_canonical accepts components that do not exist, and when it
    // fails the unresolved folder is used.
    const fs::path standard = standardized(path);
    std::error_code ignored;
    fs::path folder = fs::weakly_canonical(standard.parent_path(), ignored);
    if (folder.empty()) {
        folder = standard.parent_path();
    }
    return folder / standard.filename();
}

// Whether `candidate` is, under any name, one of the journal files SQLite keeps beside
// `database` (named after its path as given, or with its links resolved). Replacing the input's
// journal loses data of the input; an output whose journal is the input has SQLite write to it.
bool namesCompanionOf(const fs::path& database, const fs::path& candidate) {
    static constexpr const char* suffixes[] = {"-wal", "-shm", "-journal"};
    const fs::path candidateEntry = directoryEntry(candidate);
    std::error_code ignored;
    const fs::path resolvedCandidate = fs::weakly_canonical(candidate, ignored);
    // Both spellings matter when the database is reached through a link. If /a/x.db links to
    // /b/y.db, the names tested are /a/x.db-wal and /b/y.db-wal, each also with the other two
    // suffixes.
    const fs::path spellings[] = {standardized(database), fs::weakly_canonical(database, ignored)};
    for (const fs::path& spelling : spellings) {
        for (const char* suffix : suffixes) {
            fs::path companion = spelling;
            companion += suffix;
            const fs::path companionEntry = directoryEntry(companion);
            // An empty spelling means that resolving the database path failed; its companion would
            // be a bare "-wal" looked up in the working directory, so it is ignored. The name
            // comparisons work before the journal exists, while namesSameFile also finds an
            // existing journal under a hard link.
            if (!spelling.empty() && (companionEntry == candidateEntry || companionEntry == resolvedCandidate ||
                                      namesSameFile(companion, candidate))) {
                return true;
            }
        }
    }
    return false;
}

ScrubMetrics runEngine(const DumpInspectionResult& inspection,
                                             const std::vector<TableSchema>& tables,
                                             const DeterministicScrubber& scrubber, const fs::path& outputPath,
                                             const ScrubProgressCallback& onProgress, std::stop_token stopToken,
                                             std::size_t threads) {
    const ScrubJob job{.inputPath = inspection.filePath,
                       .outputPath = outputPath,
                       .tables = tables,
                       .scrubber = scrubber,
                       .onProgress = onProgress,
                       .stopToken = std::move(stopToken),
                       .threads = threads};
    switch (inspection.format) {
        case DumpFormat::postgresSQL:
            return PostgresStreamEngine::scrub(job);
        case DumpFormat::mysqlSQL:
            return MySQLStreamEngine::scrub(job);
        case DumpFormat::sqlite:
            return SQLiteStreamEngine::scrub(job);
        case DumpFormat::csv:
        case DumpFormat::tsv: {
            // The delimiter found by inspection wins; the format decides only when there is none.
            // A file inspected as csv with ';' is therefore split at ';', and a tsv without a
            // recorded delimiter at a tab.
            const char fallback = inspection.format == DumpFormat::tsv ? '\t' : ',';
            return CSVStreamEngine::scrub(job, inspection.csvDelimiter.value_or(fallback), inspection.csvHasBOM);
        }
    }
    throw VeilbrookError::unreadableFile("Unknown dump format.");
}

// std::function needs a copyable callable and std::promise can only be moved, hence the
// shared_ptr. An exception from the job is stored in the promise and rethrown by the future's
// get().
template <typename T, typename Job>
std::function<void()> futureJob(std::shared_ptr<std::promise<T>> promise, Job job) {
    return [promise = std::move(promise), job = std::move(job)]() mutable {
        try {
            promise->set_value(job());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    };
}

// The job's exception is caught into the outcome, but the callback runs outside that try block, so
// an exception of its own is not mistaken for a failed job; it goes up to workerLoop. An empty
// completion is allowed and drops the outcome.
template <typename T, typename Job>
std::function<void()> completionJob(VeilbrookCoordinator::Completion<T> completion, Job job) {
    return [completion = std::move(completion), job = std::move(job)]() mutable {
        VeilbrookCoordinator::Outcome<T> outcome;
        try {
            outcome.value.emplace(job());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        if (completion) {
            completion(std::move(outcome));
        }
    };
}

}  // namespace

// worker_ is the last member declared, so the mutex, the condition variable and the queue exist
// before the thread starts to use them. A member the worker touches must be declared ahead of it.
VeilbrookCoordinator::VeilbrookCoordinator()
    : worker_([this](std::stop_token stop) { workerLoop(std::move(stop)); }) {}

VeilbrookCoordinator::~VeilbrookCoordinator() {
    // The stop request wakes a worker waiting on an empty queue. Jobs still queued are run first,
    // so join can block for as long as they take.
    worker_.request_stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void VeilbrookCoordinator::enqueue(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // Notifying after the lock is released spares the woken worker an immediate wait for the
    // mutex.
    wakeUp_.notify_one();
}

void VeilbrookCoordinator::workerLoop(std::stop_token stop) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            // The wait ends when a job is queued or a stop is requested. With a stop requested and
            // two jobs queued, it returns at once for each of them, and on the third pass the
            // queue is empty and the loop ends.
            wakeUp_.wait(lock, stop, [this] { return !jobs_.empty(); });
            // A stop only ends the worker once the queue has drained.
            if (jobs_.empty()) {
                return;
            }
            // The job is moved out under the lock but runs after it is released, so other threads
            // can enqueue during a long scrub and a callback can enqueue from this thread. A
            // callback must not wait for the future of a job it submits: this thread is the one
            // that would have to run it.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A throwing completion callback must not take the worker, and every later job, down.
        }
    }
}

std::future<DumpInspectionResult> VeilbrookCoordinator::inspect(std::filesystem::path path, std::size_t threads) {
    auto promise = std::make_shared<std::promise<DumpInspectionResult>>();
    // The future has to be taken before the promise is moved into the job.
    std::future<DumpInspectionResult> result = promise->get_future();
    enqueue(futureJob<DumpInspectionResult>(std::move(promise),
                                            [path = std::move(path), threads] { return runInspection(path, threads); }));
    return result;
}

void VeilbrookCoordinator::inspect(std::filesystem::path path, Completion<DumpInspectionResult> completion) {
    enqueue(completionJob<DumpInspectionResult>(std::move(completion),
                                                [path = std::move(path)] { return runInspection(path); }));
}

std::future<ScrubAuditSummary> VeilbrookCoordinator::scrub(DumpInspectionResult inspection,
                                                           std::vector<TableSchema> tables, std::string salt,
                                                           std::filesystem::path outputPath,
                                                           ScrubProgressCallback onProgress,
                                                           std::stop_token stopToken, std::size_t threads) {
    auto promise = std::make_shared<std::promise<ScrubAuditSummary>>();
    std::future<ScrubAuditSummary> result = promise->get_future();
    // The arguments are moved into the closure because the job may run long after this call has
    // returned. A stop requested while the job is queued does not remove it: runScrub still
    // starts, and the token is first passed on when the engine runs.
    enqueue(futureJob<ScrubAuditSummary>(
        std::move(promise), [inspection = std::move(inspection), tables = std::move(tables), salt = std::move(salt),
                             outputPath = std::move(outputPath), onProgress = std::move(onProgress),
                             stopToken = std::move(stopToken), threads] {
            return runScrub(inspection, tables, salt, outputPath, onProgress, stopToken, threads);
        }));
    return result;
}

void VeilbrookCoordinator::scrub(DumpInspectionResult inspection, std::vector<TableSchema> tables, std::string salt,
                                 std::filesystem::path outputPath, ScrubProgressCallback onProgress,
                                 std::stop_token stopToken, Completion<ScrubAuditSummary> completion) {
    enqueue(completionJob<ScrubAuditSummary>(
        std::move(completion), [inspection = std::move(inspection), tables = std::move(tables),
                                salt = std::move(salt), outputPath = std::move(outputPath),
                                onProgress = std::move(onProgress), stopToken = std::move(stopToken)] {
            return runScrub(inspection, tables, salt, outputPath, onProgress, stopToken);
        }));
}

std::size_t VeilbrookCoordinator::defaultScrubThreads() noexcept {
    return ParallelBatchPipeline::defaultThreadCount();
}

DumpInspectionResult VeilbrookCoordinator::runInspection(const std::filesystem::path& path, std::size_t threads) {
    if (!isReadableRegularFile(path)) {
        throw VeilbrookError::unreadableFile("File does not exist or is not readable.");
    }
    const DumpFormat format = detectFormat(path);
    // Nothing to scrub; without this an empty file would pass as a dump of no tables. The CSV
    // engine says so in its own words.
    if (inputFileSize(path) == 0 && format != DumpFormat::csv && format != DumpFormat::tsv) {
        throw VeilbrookError::unreadableFile("File is empty.");
    }
    // A SQLite database is itself binary, so the sample test applies to the text formats alone.
    if (format != DumpFormat::sqlite && DumpFormatDetector::sampleLooksBinary(DumpFormatDetector::readSample(path))) {
        throw VeilbrookError::unreadableFile("File holds binary data and is neither a text dump nor a SQLite database.");
    }
    switch (format) {
        case DumpFormat::postgresSQL:
            return PostgresStreamEngine::inspect(path, threads);
        case DumpFormat::mysqlSQL:
            return MySQLStreamEngine::inspect(path, threads);
        case DumpFormat::sqlite:
            return SQLiteStreamEngine::inspect(path);
        case DumpFormat::csv:
        case DumpFormat::tsv:
            return CSVStreamEngine::inspect(path);
    }
    throw VeilbrookError::unreadableFile("Unknown dump format.");
}

ScrubAuditSummary VeilbrookCoordinator::runScrub(const DumpInspectionResult& inspection,
                                                 const std::vector<TableSchema>& tables, const std::string& salt,
                                                 const std::filesystem::path& outputPath,
                                                 const ScrubProgressCallback& onProgress, std::stop_token stopToken,
                                                 std::size_t threads) {
    // The source dump is never written: refuse its own path, any other name for it, the journal
    // files beside it, and an output whose journal files would be the input.
    if (standardized(inspection.filePath) == standardized(outputPath) || namesSameFile(inspection.filePath, outputPath) ||
        namesCompanionOf(inspection.filePath, outputPath) || namesCompanionOf(outputPath, inspection.filePath)) {
        throw VeilbrookError::outputMatchesInput();
    }
    const bool delimited = inspection.format == DumpFormat::csv || inspection.format == DumpFormat::tsv;
    if (delimited && tables.empty()) {
        throw VeilbrookError::unreadableFile("No CSV table found.");
    }
    // This comes before the engine starts, so rules that are refused here fail the run before any
    // row is rewritten.
    RuleOperations::checkRulesFitColumns(tables);

    const double start = clock::nowSeconds();
    const DeterministicScrubber scrubber(salt);
    // The engine publishes the output only when it has completed; a failure leaves OUT as it was.
    const ScrubMetrics metrics =
        runEngine(inspection, tables, scrubber, outputPath, onProgress, std::move(stopToken), threads);
    // The floor of one millisecond keeps the throughput division below from dividing by zero when
    // the clock shows no progress.
    const double durationSeconds = std::max(clock::nowSeconds() - start, 0.001);
    const double peakMemoryMB = currentResidentMemoryMB();

    // The scan reads the published output, so it has to follow the engine; its time and memory are
    // not part of the figures taken above. Leaks it finds do not fail the run but are reported in
    // the summary, whereas an exception from it loses the summary although the output is already
    // in place.
    ResidualLeakScanner::Result leaks = ResidualLeakScanner::scanForResidualLeaks(outputPath, inspection.format, tables, threads);

    ScrubAuditSummary summary;
    summary.inputPath = inspection.filePath;
    summary.outputPath = outputPath;
    summary.format = inspection.format;
    summary.inputBytes = inspection.fileSizeBytes;
    summary.outputBytes = metrics.outputBytes;
    summary.rowsProcessed = metrics.rowsProcessed;
    summary.cellsScrubbed = metrics.cellsScrubbed;
    summary.durationSeconds = durationSeconds;
    // The rate is based on input size, not output size: an input of 200 times bytesPerMB scrubbed
    // in 4 seconds gives 50.
    summary.throughputMBPerSec = static_cast<double>(inspection.fileSizeBytes) / bytesPerMB / durationSeconds;
    summary.peakMemoryMB = peakMemoryMB;
    summary.residualLeaksFound = leaks.count;
    summary.residualLeakSamples = std::move(leaks.samples);
    summary.completedAt = std::chrono::system_clock::now();
    return summary;
}

DumpFormat VeilbrookCoordinator::detectFormat(const std::filesystem::path& path) {
    return DumpFormatDetector::detectFormat(path);
}

double VeilbrookCoordinator::currentResidentMemoryMB() { return residentMemoryMB(); }

}  // namespace veilbrook
