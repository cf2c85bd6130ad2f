/*
 * Turns a stream of lines into steps and gives one interface over the text and CSV formats. Lines
 * go to `feed` in order, since the quote state, the held lines and the pending header carry over
 * from call to call. The view that `record()` then gives is what `problem`, `parseRow` and
 * `scrubRecord` are meant to take; these change no state.
 */
#include "Engines/PostgresCopyBlock.h"

#include <utility>

namespace veilbrook::PostgresStreamEngine {

// The parameter is moved into `header_` first, so the later members must read `header_`, which has
// to stay declared before them.
CopyDataBlock::CopyDataBlock(CopyHeader header)
    : header_(std::move(header)),
      isCSV_(header_.options.format == CopyOptions::Format::csv),
      csvColumns_(isCSV_ ? csvCopyColumns(header_) : std::vector<CsvCopyColumn>{}),
      quoteState_(header_.options.quote, header_.options.escape),
      headerPending_(header_.options.header) {}

CopyDataBlock::Step CopyDataBlock::feed(std::string_view line) {
    // The last record was a view into `pending_`, so clearing waits until the caller asks for the
    // next line.
    if (recordWasHeld_) {
        pending_.clear();
        recordWasHeld_ = false;
    }
    // While a CSV record is held, a line `\.` is part of a quoted field and does not end the
    // block.
    if (pending_.empty() && isCopyTerminator(line)) {
        record_ = line;
        return Step::endMarker;
    }
    if (isCSV_) {
        quoteState_.scan(line);
        if (quoteState_.isInsideQuotes()) {
            pending_.append(line);
            return Step::needMoreLines;
        }
        // Only a record of several lines is copied; a single line is passed on as the caller's own
        // view.
        if (!pending_.empty()) {
            pending_.append(line);
            line = pending_;
            recordWasHeld_ = true;
        }
    }
    record_ = line;
    // Tested after joining, so a header with a line break inside a quoted name is still one step.
    if (headerPending_) {
        headerPending_ = false;
        return Step::headerLine;
    }
    return Step::record;
}

std::optional<std::string> CopyDataBlock::fieldProblem(std::size_t fields, bool openQuote) const {
    if (openQuote) return "a quoted field is not closed";
    // A COPY without a column list gives nothing to compare with, so it accepts any number of
    // fields.
    if (header_.columns.empty() || fields == header_.columns.size()) return std::nullopt;
    return "the row has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") + " where the COPY names " +
           std::to_string(header_.columns.size()) + (header_.columns.size() == 1 ? " column" : " columns");
}

std::optional<std::string> CopyDataBlock::problem(std::string_view record) const {
    if (!isCSV_) return fieldProblem(countCopyTextFields(record, header_.options.delimiter), false);
    const CsvRecordScrub shape = measureCsvCopyRecord(record, header_.options);
    return fieldProblem(shape.fieldCount, shape.hasOpenQuote);
}

std::vector<OptionalText> CopyDataBlock::parseRow(std::string_view record) const {
    if (isCSV_) return parseCsvCopyRow(record, header_.options, csvColumns_);
    return parseCopyTextRow(record, header_.options);
}

std::pair<std::int64_t, std::optional<std::string>> CopyDataBlock::scrubRecord(
    std::string_view record, std::span<const ColumnRule* const> columnRules, const DeterministicScrubber& scrubber,
    std::string& out) const {
    // The record is appended to `out` even when a problem is returned, so the caller has to check
    // the second member before using the output.
    if (!isCSV_) {
        const CopyRecordScrub result = scrubCopyTextLine(record, header_.options, columnRules, scrubber, out);
        return {result.changedCells, fieldProblem(result.fieldCount, false)};
    }
    const CsvRecordScrub result = scrubCsvCopyRecord(record, header_.options, csvColumns_, columnRules, scrubber, out);
    return {result.changedCells, fieldProblem(result.fieldCount, result.hasOpenQuote)};
}

}  // namespace veilbrook::PostgresStreamEngine
