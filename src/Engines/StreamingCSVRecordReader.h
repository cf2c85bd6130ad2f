#pragma once

// Turns the lines of a delimited text file into records and splits each record into fields,
// without decoding or changing a byte: every field is handed out as the bytes it stands in the
// file, quotes included, so a scrub can write back what no rule touches exactly as it came.
//
// Quoting: a double quote has meaning only as the first character of a field. Such a field runs
// to the next double quote that is not doubled, over line breaks if need be; whatever follows
// that closing quote up to the delimiter belongs to the same field as it is. A double quote
// anywhere else is an ordinary character (`say "hi"`, `5" screen`). A file that ends inside a
// quoted field is refused with the line on which the field opens.
//
// A blank line (nothing left once its LF or CR LF is removed, outside a quoted field) is not a
// record: the reader passes over it and hands its bytes to the caller, so the scrub can write
// it back and no row after it is lost.
//
// The same reader also runs over a batch of whole lines held in memory (a parallel scrub's
// worker), and CSVRecordBoundaryTracker says where such a batch may be cut.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/StreamingLineReader.h"

namespace veilbrook {

struct CSVField {
    // The field's bytes as they stand in the file, quotes included, delimiter and line
    // terminator excluded.
    std::string_view raw;
    // The field begins with a double quote.
    bool quoted = false;

    // The field's text: `raw` itself when unquoted; otherwise without its opening and closing
    // quotes and with each doubled quote made single, built in `scratch`. Not decoded.
    std::string_view text(std::string& scratch) const;
};

// Where a field scan stands within a record; carries over from one line of a record to the next.
enum class CSVFieldState { start, unquoted, quoted, afterClosingQuote };

class StreamingCSVRecordReader {
public:
    // Throws the line reader's open error. With `skipBOM`, a UTF-8 byte-order mark at the start
    // of the first line is dropped.
    StreamingCSVRecordReader(const std::filesystem::path& path, char delimiter, bool skipBOM);
    // Reads the text given to startText() instead of a file.
    explicit StreamingCSVRecordReader(char delimiter);

    // Starts over on `text`, whole lines that the caller keeps alive while records are read, as
    // if its first line were line `linesBefore + 1` of the file; positions count from its start.
    // The end of `text` is the end of input. Only for a reader made without a file.
    void startText(std::string_view text, std::int64_t linesBefore, bool skipBOM);

    // The next record's fields (at least one), valid until the next call; absent at the end of
    // input. Throws the line reader's read error, and VeilbrookError::unreadableFile when the
    // file ends inside a quoted field.
    std::optional<std::span<const CSVField>> nextRecord();

    // The bytes of the blank lines passed over by the last nextRecord() call, before its record
    // or the end, as they stood.
    std::string_view blankLinesBefore() const noexcept { return blankLines_; }

    // The last record's bytes without its line terminator, and the terminator as it stood:
    // LF, CR LF, or nothing on a last line without one.
    std::string_view recordText() const noexcept { return recordText_; }
    std::string_view terminator() const noexcept { return terminator_; }

    // The 1-based line on which the last record begins.
    std::int64_t recordLine() const noexcept { return recordLine_; }

    // Bytes of all lines handed out so far, the byte-order mark included.
    std::int64_t bytesRead() const noexcept {
        return lineReader_ ? lineReader_->bytesRead() : static_cast<std::int64_t>(textPosition_);
    }

private:
    std::optional<std::string_view> nextLine();
    void scan(std::string_view text, std::size_t from);
    void endField(std::size_t end);

    // The file, or else the text in memory and how far it has been handed out.
    std::optional<StreamingLineReader> lineReader_;
    std::string_view text_;
    std::size_t textPosition_ = 0;
    char delimiter_;
    bool skipBOMOnFirstLine_;
    std::int64_t linesRead_ = 0;
    std::int64_t recordLine_ = 0;
    std::int64_t quoteOpenedOnLine_ = 0;
    std::string blankLines_;
    // A record of several lines is gathered here; a one-line record is viewed in the line
    // reader's buffer.
    std::string gathered_;
    std::string_view recordText_;
    std::string_view terminator_;

    // The field scan, which carries over from one line of a record to the next.
    CSVFieldState state_ = CSVFieldState::start;
    std::size_t fieldStart_ = 0;
    bool currentQuoted_ = false;
    struct FieldBounds {
        std::size_t start;
        std::size_t end;
        bool quoted;
    };
    std::vector<FieldBounds> bounds_;
    std::vector<CSVField> fields_;
};

// Follows a file's lines in order with the record reader's quoting and says after which of them
// a record (or a blank line) ends, without splitting fields: what a parallel scrub's reader needs
// to cut its input where a worker can start afresh.
class CSVRecordBoundaryTracker {
public:
    CSVRecordBoundaryTracker(char delimiter, bool skipBOM) : delimiter_(delimiter), skipBOMOnFirstLine_(skipBOM) {}

    // Whether `line`, the file's next line, ends a record or is a blank line between records.
    bool endsRecord(std::string_view line);
    // The records (blank lines not counted) ended so far.
    std::int64_t recordsEnded() const noexcept { return recordsEnded_; }

private:
    char delimiter_;
    bool skipBOMOnFirstLine_;
    CSVFieldState state_ = CSVFieldState::start;
    bool insideRecord_ = false;
    std::int64_t recordsEnded_ = 0;
};

}  // namespace veilbrook
