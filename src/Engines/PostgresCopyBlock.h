#pragma once

// One COPY block's data as it streams past, in the text or the CSV format its header names:
// joins the lines of a CSV record whose quoted field holds line breaks, recognises the end
// marker and the header line, and reads or rewrites each record, checking its fields against
// the header's columns so that a malformed row is never taken for another table's data.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/PostgresCopyCsvFormat.h"
#include "Engines/PostgresCopyFormat.h"
#include "Models/DumpModels.h"

namespace veilbrook::PostgresStreamEngine {

class CopyDataBlock {
public:
    enum class Step {
        // The line opens or continues a CSV record that goes on.
        needMoreLines,
        // The end marker: the block is over.
        endMarker,
        // The line of column names that the HEADER option puts first: no row.
        headerLine,
        // `record()` is one data row.
        record,
    };

    explicit CopyDataBlock(CopyHeader header);

    // `line` must stay valid until the step it completes has been handled.
    Step feed(std::string_view line);
    // The lines of the step `feed` returned (the end marker, the header or the record).
    std::string_view record() const noexcept { return record_; }
    // Lines of an unfinished CSV record are held.
    bool isInsideRecord() const noexcept { return !pending_.empty() && !recordWasHeld_; }
    std::size_t heldBytes() const noexcept { return pending_.size(); }

    const CopyHeader& header() const noexcept { return header_; }
    bool isCSV() const noexcept { return isCSV_; }

    // Why the record cannot be read as a row of this block's columns, or absent.
    std::optional<std::string> problem(std::string_view record) const;
    std::vector<OptionalText> parseRow(std::string_view record) const;
    // Appends the record with its ruled fields rewritten; throws nothing. The second member is
    // why it is no row of this block, as `problem` gives it.
    std::pair<std::int64_t, std::optional<std::string>> scrubRecord(std::string_view record,
                                                                    std::span<const ColumnRule* const> columnRules,
                                                                    const DeterministicScrubber& scrubber,
                                                                    std::string& out) const;

private:
    std::optional<std::string> fieldProblem(std::size_t fields, bool openQuote) const;

    CopyHeader header_;
    bool isCSV_;
    std::vector<CsvCopyColumn> csvColumns_;
    CsvCopyQuoteState quoteState_;
    bool headerPending_;
    std::string pending_;
    // `record_` views `pending_`, to be emptied at the next line.
    bool recordWasHeld_ = false;
    std::string_view record_;
};

}  // namespace veilbrook::PostgresStreamEngine
