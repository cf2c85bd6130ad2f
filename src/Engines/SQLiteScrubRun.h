#pragma once

// What the two ways of scrubbing an SQLite file share: the run's job, progress reports and
// closing steps, the wait for another program's lock on the input, and small catalogue and
// statement helpers. Used by the engine and its fresh build only.

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/InputFileSize.h"
#include "Engines/SQLiteFakeLookahead.h"
#include "Engines/SQLiteRewriteFunction.h"
#include "Engines/ScrubJob.h"
#include "Engines/ScrubMetrics.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"
#include "Models/VeilbrookError.h"
#include "Platform/AtomicOutputFile.h"
#include "Platform/Clock.h"
#include "Platform/SqliteHandle.h"

namespace veilbrook::SQLiteScrubRun {

// How often (in SQLite virtual machine instructions) a long statement looks for a stop.
inline constexpr int progressPollInstructions = 100000;
// Batch reports stop short of the end; only the final "Complete" report claims all the input.
inline constexpr double batchProgressCeiling = 0.95;

// Waiting for another program's lock on the input: a short sleep between tries, never a busy loop.
inline constexpr int lockRetrySleepMilliseconds = 20;
// The private output's page cache (a negative size is in KiB): large while its rows are
// written and its integrity is checked; small during the VACUUM of a rewritten copy, whose
// temporary copy gets a cache of the same size, and while the fresh build sorts index keys on
// several threads, each in as much memory. Building an index sorts in as much memory as the
// cache again, so the two together stay well under the 128 MiB a scrub may take.
inline constexpr const char* largeCacheSizePragma = "PRAGMA cache_size = -32768;";
inline constexpr const char* rebuildCacheSizePragma = "PRAGMA cache_size = -8192;";

// Tables smaller than this are rewritten without fakes made ahead: starting the threads would
// cost more than it saves.
inline constexpr std::int64_t lookaheadRowThreshold = 4096;

// Throws VeilbrookError::sqliteError with `detail`.
[[noreturn]] void fail(const std::string& detail);

// Runs `sql`; fails with SQLite's message.
void execSQL(sqlite3* db, const std::string& sql);

// Whether PRAGMA integrity_check says "ok".
bool verifyIntegrity(sqlite3* db);

// The names as SQL identifiers, separated by ", ".
std::string joinedQuotedNames(const std::vector<std::string>& names);

// "10" for ten seconds, "0.5" for half of one.
std::string secondsText(std::chrono::milliseconds duration);

// Polls for cancellation while SQLite works through one long statement; a stop interrupts it.
int interruptWhenStopped(void* stopToken);

struct ActiveColumn {
    std::string name;
    const ColumnRule* rule;
};

// The columns of `table` whose rules scrub, in rule order.
std::vector<ActiveColumn> activeColumns(const TableSchema& table);
bool hasActiveColumn(const std::vector<ActiveColumn>& active, std::string_view name);

// Waiting for another program to release its lock on the input: a short sleep between tries,
// never a busy loop, and a bounded time in all.
class InputLockWait {
public:
    explicit InputLockWait(std::chrono::milliseconds limit) : limit_(limit) {}

    void reset() noexcept { lockedSince_ = -1; }
    // Sleeps before the next try; false once the input has stayed locked for the whole wait.
    bool waitOnce() {
        const double now = clock::nowSeconds();
        if (lockedSince_ < 0) lockedSince_ = now;
        if (now - lockedSince_ >= std::chrono::duration<double>(limit_).count()) {
            gaveUp_ = true;
            return false;
        }
        sqlite3_sleep(lockRetrySleepMilliseconds);
        return true;
    }
    bool gaveUp() const noexcept { return gaveUp_; }
    std::string message() const {
        return "the input is locked by another program (waited " + secondsText(limit_) + " s for it to be released)";
    }

private:
    std::chrono::milliseconds limit_;
    double lockedSince_ = -1;
    bool gaveUp_ = false;
};

// What both ways of scrubbing share: the job, its progress reports and the closing steps.
struct RunContext {
    RunContext(const ScrubJob& scrubJob, std::chrono::milliseconds lockWait)
        : job(scrubJob),
          stopToken(scrubJob.stopToken),
          inputLockWait(lockWait),
          inputSize(inputFileSize(scrubJob.inputPath)),
          reporter(scrubJob.onProgress, inputSize) {
        for (const TableSchema& table : job.tables) totalRows += table.estimatedRowCount;
    }

    const ScrubJob& job;
    // A copy the progress handler can take the address of.
    std::stop_token stopToken;
    std::chrono::milliseconds inputLockWait;
    std::int64_t inputSize;
    ScrubProgressReporter reporter;
    std::int64_t totalRows = 0;
    std::int64_t reportsSent = 0;
    // Batch reports already sent by a fresh build that gave way to the copy and rewrite.
    std::int64_t reportsToSkip = 0;

    void throwIfCancelled() const {
        if (stopToken.stop_requested()) throw VeilbrookError::cancelled();
    }

    SQLiteRewriteFunction makeFunction() {
        return SQLiteRewriteFunction(job.scrubber, stopToken, [this](const std::string& tableName, std::int64_t rows) {
            if (reportsToSkip > 0) {
                --reportsToSkip;
                return;
            }
            ++reportsSent;
            const double fraction = std::min(
                static_cast<double>(rows) / static_cast<double>(std::max<std::int64_t>(totalRows, 1)),
                batchProgressCeiling);
            reporter.report(static_cast<std::int64_t>(fraction * static_cast<double>(inputSize)), rows, tableName);
        });
    }

    // Steps `statement`, which rewrites the rows of `table` through `function`, slot k by
    // rules[k]. A large table's fakes are made ahead on the job's threads from its rows on the
    // input, read by `selectSQL` (one column per slot). Returns sqlite3_step's result.
    int stepRewritingTable(sqlite3_stmt* statement, const TableSchema& table, const std::string& selectSQL,
                           std::vector<const ColumnRule*> rules, SQLiteRewriteFunction& function) const {
        std::optional<SQLiteFakeLookahead> lookahead;
        if (job.threads > 1 && table.estimatedRowCount >= lookaheadRowThreshold) {
            lookahead.emplace(job.inputPath, selectSQL, rules, job.scrubber, job.threads);
        }
        function.beginTable(table.name, std::move(rules), lookahead ? &*lookahead : nullptr);
        const int result = sqlite3_step(statement);
        // The lookahead ends with this call: the function must not keep pointing at it.
        function.beginTable({}, {});
        return result;
    }

    // Gives the file its journal mode back, checks its integrity and publishes it.
    ScrubMetrics finish(sqlite::OpenResult& output, AtomicOutputFile& staged, bool walFile,
                        const SQLiteRewriteFunction& function) {
        sqlite3* db = output.db.get();
        if (walFile) execSQL(db, "PRAGMA journal_mode = WAL;");
        execSQL(db, "PRAGMA foreign_keys = ON;");
        execSQL(db, "PRAGMA synchronous = NORMAL;");
        const bool sound = verifyIntegrity(db);
        throwIfCancelled();
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        if (!sound) fail("Output SQLite failed PRAGMA integrity_check.");

        output.db.reset();
        const std::int64_t outputBytes = inputFileSize(staged.writePath());
        staged.publish();
        staged.removeJournalsOfReplacedDatabase(job.inputPath);
        reporter.reportComplete(function.rows());
        return {.rowsProcessed = function.rows(), .cellsScrubbed = function.cellsScrubbed(), .outputBytes = outputBytes};
    }
};

}  // namespace veilbrook::SQLiteScrubRun
