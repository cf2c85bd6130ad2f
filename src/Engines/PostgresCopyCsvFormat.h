#pragma once

// The CSV format of COPY data (COPY ... FROM stdin WITH (FORMAT csv) or the older CSV option):
// fields separated by the block's delimiter, a quoted section may hold delimiters and line
// breaks, the escape character (the quote itself unless given) escapes a quote inside quotes,
// and a field is NULL when it is the NULL string written without quotes. Read as PostgreSQL
// reads it, so a scrubbed record loads back the same way; unruled fields are copied as bytes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/PostgresCopyFormat.h"
#include "Models/DumpModels.h"

namespace veilbrook::PostgresStreamEngine {

// Whether the record read so far ends inside a quoted section, so that the next line belongs
// to the same record.
class CsvCopyQuoteState {
public:
    CsvCopyQuoteState(char quote, char escape) noexcept;

    void scan(std::string_view bytes) noexcept;
    bool isInsideQuotes() const noexcept { return inQuote_; }
    void reset() noexcept;

private:
    char quote_;
    // The escape character, or -1 when it is the quote itself (then doubling is all it does).
    int escape_;
    bool inQuote_ = false;
    bool lastWasEscape_ = false;
};

// How one column reads the NULL string: FORCE_NOT_NULL makes it text, FORCE_NULL makes a quoted
// NULL string NULL too.
struct CsvCopyColumn {
    bool forceNotNull = false;
    bool forceNull = false;
};

// The columns' flags from the options' FORCE lists ("*" names every column).
std::vector<CsvCopyColumn> csvCopyColumns(const CopyHeader& header);

struct CsvRecordScrub : CopyRecordScrub {
    // A quoted section runs on to the end of the record.
    bool hasOpenQuote = false;
};

// The fields of `record` without reading them.
CsvRecordScrub measureCsvCopyRecord(std::string_view record, const CopyOptions& options);

// `record` is one whole record with its terminator (one or more lines).
std::vector<OptionalText> parseCsvCopyRow(std::string_view record, const CopyOptions& options,
                                          std::span<const CsvCopyColumn> columns);

// Appends `record` to `out` with every field that has a rule in `columnRules` (indexed by field
// position; null = no rule) replaced, and counts its fields and changed cells.
CsvRecordScrub scrubCsvCopyRecord(std::string_view record, const CopyOptions& options,
                                  std::span<const CsvCopyColumn> columns, std::span<const ColumnRule* const> columnRules,
                                  const DeterministicScrubber& scrubber, std::string& out);

}  // namespace veilbrook::PostgresStreamEngine
