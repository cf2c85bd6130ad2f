#include "Engines/SQLiteRewriteFunction.h"

#include <optional>
#include <string_view>
#include <utility>

#include "Models/VeilbrookError.h"

namespace veilbrook {

namespace {

// The text form of a value up to its first zero byte; absent for NULL or no text. Read after the
// storage class, which the text conversion would change.
std::optional<std::string_view> textForm(sqlite3_value* value, int storageClass) {
    if (storageClass == SQLITE_NULL) return std::nullopt;
    const unsigned char* text = sqlite3_value_text(value);
    if (!text) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(text));
}

// A value the rule left alone goes back in its own storage class, so no REAL is rounded through
// its text form and no BLOB is cut at a zero byte or turned into text by the conversion above.
void resultAsStored(sqlite3_context* context, sqlite3_value* value, int storageClass) {
    switch (storageClass) {
        case SQLITE_INTEGER: sqlite3_result_int64(context, sqlite3_value_int64(value)); break;
        case SQLITE_FLOAT: sqlite3_result_double(context, sqlite3_value_double(value)); break;
        case SQLITE_TEXT: sqlite3_result_value(context, value); break;
        case SQLITE_BLOB:
            sqlite3_result_blob64(context, sqlite3_value_blob(value),
                                  static_cast<sqlite3_uint64>(sqlite3_value_bytes(value)), SQLITE_TRANSIENT);
            break;
        default: sqlite3_result_null(context); break;
    }
}

}  // namespace

SQLiteRewriteFunction::SQLiteRewriteFunction(const DeterministicScrubber& scrubber, std::stop_token stopToken,
                                             BatchReport onBatch)
    : scrubber_(scrubber), stopToken_(std::move(stopToken)), onBatch_(std::move(onBatch)) {}

int SQLiteRewriteFunction::install(sqlite3* db) {
    // Not deterministic: every call counts, so SQLite must neither merge nor skip calls. Direct
    // only: a trigger or view in the file cannot reach it.
    return sqlite3_create_function_v2(db, sqlName, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, &entry, nullptr,
                                      nullptr, nullptr);
}

void SQLiteRewriteFunction::beginTable(std::string tableName, std::vector<const ColumnRule*> rules,
                                       SQLiteFakeLookahead* lookahead) {
    tableName_ = std::move(tableName);
    rules_ = std::move(rules);
    lookahead_ = lookahead;
    callsInRow_ = 0;
    rowChanged_ = false;
    changedRows_ = 0;
}

std::string SQLiteRewriteFunction::callSQL(std::size_t slot, const std::string& quotedColumn) {
    return std::string(sqlName) + "(" + std::to_string(slot) + ", " + quotedColumn + ")";
}

void SQLiteRewriteFunction::rethrowCaughtFailure(const std::function<void()>& onCancelled) const {
    if (cancelled_) onCancelled();
    if (caught_) std::rethrow_exception(caught_);
}

void SQLiteRewriteFunction::entry(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* self = static_cast<SQLiteRewriteFunction*>(sqlite3_user_data(context));
    if (argc != 2) {
        sqlite3_result_error(context, "veilbrook_scrub takes a slot and a value", -1);
        return;
    }
    try {
        self->scrubValue(context, argv);
    } catch (...) {
        self->caught_ = std::current_exception();
        sqlite3_result_error(context, "scrub failed", -1);
    }
}

void SQLiteRewriteFunction::scrubValue(sqlite3_context* context, sqlite3_value** argv) {
    const sqlite3_int64 slot = sqlite3_value_int64(argv[0]);
    if (slot < 0 || static_cast<std::size_t>(slot) >= rules_.size()) {
        sqlite3_result_error(context, "veilbrook_scrub slot out of range", -1);
        return;
    }
    sqlite3_value* value = argv[1];
    const int storageClass = sqlite3_value_type(value);
    const std::optional<std::string_view> input = textForm(value, storageClass);
    const ColumnRule& rule = *rules_[static_cast<std::size_t>(slot)];
    SQLiteFakeLookahead::Fake madeAhead = lookahead_ ? lookahead_->take(static_cast<std::size_t>(slot), input)
                                                     : SQLiteFakeLookahead::Fake{};
    if (!madeAhead.found) {
        bool present = false;
        try {
            present = scrubber_.scrub(input, rule, fake_);
        } catch (const UnscrubbableValueError& error) {
            throw VeilbrookError::unreadableFile(std::string(error.what()) + " (table " + tableName_ + ", row " +
                                                 std::to_string(rows_ + 1) + ", column " + rule.columnName + ")");
        }
        if (present) madeAhead.value = fake_;
    }
    const std::optional<std::string_view> output = madeAhead.value;
    const bool differs = output.has_value() != input.has_value() || (output && *output != *input);
    if (!differs) {
        resultAsStored(context, value, storageClass);
    } else if (output) {
        ++cellsScrubbed_;
        rowChanged_ = true;
        sqlite3_result_text64(context, output->data(), output->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        ++cellsScrubbed_;
        rowChanged_ = true;
        sqlite3_result_null(context);
    }
    // Each row calls the function once per SET expression, one row after the other.
    if (++callsInRow_ == rules_.size() && !finishRow()) sqlite3_result_error_code(context, SQLITE_INTERRUPT);
}

bool SQLiteRewriteFunction::finishRow() {
    callsInRow_ = 0;
    if (lookahead_) lookahead_->endRow();
    ++rows_;
    if (rowChanged_) {
        rowChanged_ = false;
        if (++changedRows_ % changedRowsPerReport == 0 && onBatch_) onBatch_(tableName_, rows_);
    }
    cancelled_ = stopToken_.stop_requested();
    return !cancelled_;
}

}  // namespace veilbrook
