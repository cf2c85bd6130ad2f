#pragma once

// The SQL function through which a single UPDATE rewrites the ruled columns of a whole table:
// `veilbrook_scrub(k, "column")` returns the k-th active column's value scrubbed by its rule, or
// the value exactly as it was stored when the rule leaves it alone. It counts rows and changed
// cells, reports progress after every 2,000 changed rows and polls for cancellation after every
// row. Errors cannot cross SQLite's C frames, so a cancellation or an exception raised inside
// makes the UPDATE fail, and `rethrowCaughtFailure` raises it again afterwards.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/SQLiteFakeLookahead.h"
#include "Models/DumpModels.h"

namespace veilbrook {

class SQLiteRewriteFunction {
public:
    static constexpr const char* sqlName = "veilbrook_scrub";
    static constexpr std::int64_t changedRowsPerReport = 2000;

    // Called after every changedRowsPerReport-th changed row with the table's name and the rows
    // counted so far.
    using BatchReport = std::function<void(const std::string& tableName, std::int64_t rows)>;

    SQLiteRewriteFunction(const DeterministicScrubber& scrubber, std::stop_token stopToken, BatchReport onBatch);
    SQLiteRewriteFunction(const SQLiteRewriteFunction&) = delete;
    SQLiteRewriteFunction& operator=(const SQLiteRewriteFunction&) = delete;

    // Registers the function on `db`, which must not run it after this object is gone. Returns
    // SQLite's result code.
    int install(sqlite3* db);

    // The rules of the next UPDATE, slot k being the k-th `veilbrook_scrub(k, …)` of its SET clause,
    // and the fakes made ahead for its rows, if any (which must outlive the UPDATE).
    void beginTable(std::string tableName, std::vector<const ColumnRule*> rules,
                    SQLiteFakeLookahead* lookahead = nullptr);

    // The expression that rewrites `quotedColumn` through slot `slot`.
    static std::string callSQL(std::size_t slot, const std::string& quotedColumn);

    // After the UPDATE failed: throws VeilbrookError::cancelled() through `onCancelled` when a stop
    // was seen, rethrows an exception caught inside the function, and returns otherwise (the
    // failure was SQLite's own).
    void rethrowCaughtFailure(const std::function<void()>& onCancelled) const;

    std::int64_t rows() const noexcept { return rows_; }
    std::int64_t cellsScrubbed() const noexcept { return cellsScrubbed_; }

private:
    static void entry(sqlite3_context* context, int argc, sqlite3_value** argv);
    void scrubValue(sqlite3_context* context, sqlite3_value** argv);
    // Counts the row and reports; false when a stop was requested.
    bool finishRow();

    const DeterministicScrubber& scrubber_;
    std::stop_token stopToken_;
    BatchReport onBatch_;
    std::string tableName_;
    std::vector<const ColumnRule*> rules_;
    SQLiteFakeLookahead* lookahead_ = nullptr;
    std::string fake_;  // the fake made here, its room reused from cell to cell
    std::size_t callsInRow_ = 0;
    bool rowChanged_ = false;
    std::int64_t rows_ = 0;
    std::int64_t changedRows_ = 0;
    std::int64_t cellsScrubbed_ = 0;
    bool cancelled_ = false;
    std::exception_ptr caught_;
};

}  // namespace veilbrook
