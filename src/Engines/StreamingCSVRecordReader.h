#pragma once

// Turns the lines of a delimited text file into records, joining lines while a quoted field is
// open, and splits each record into fields (RFC 4180 quoting). Lines are decoded as UTF-8 with
// every invalid sequence replaced by U+FFFD.
//
// A blank line (nothing left once its LF or CR LF is removed, outside a quoted field) is not a
// record: the reader passes over it and counts it, so the scrub can write it back and no row
// after it is lost.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/StreamingLineReader.h"

namespace veilbrook {

class StreamingCSVRecordReader {
public:
    // Throws the line reader's open error. With `skipBOM`, a UTF-8 byte-order mark at the start
    // of the first line is dropped.
    StreamingCSVRecordReader(const std::filesystem::path& url, char delimiter, bool skipBOM);

    // The next record's fields (at least one), valid until the next call; absent at the end of
    // input. Throws the line reader's read error.
    std::optional<std::span<const std::string_view>> nextRecord();

    // Blank lines passed over by the last nextRecord() call, before its record or the end.
    std::int64_t blankLinesSkipped() const noexcept { return blankLinesSkipped_; }

    // The last record held no double quote, CR or LF, so none of its fields needs quoting when
    // it is written again with the same delimiter.
    bool lastRecordIsPlain() const noexcept { return lastRecordIsPlain_; }

    // Bytes of all lines handed out so far, the byte-order mark included.
    std::int64_t bytesRead() const noexcept { return lineReader_.bytesRead(); }

private:
    enum class Gathered { record, blankLine, endOfInput };

    Gathered gatherRecordText();
    void parseRFC4180Record(bool mayHoldQuotes);

    StreamingLineReader lineReader_;
    char delimiter_;
    bool skipBOMOnFirstLine_;
    std::int64_t blankLinesSkipped_ = 0;
    bool lastRecordIsPlain_ = false;
    // The record's decoded text; fields are unquoted in place and viewed from here.
    std::string recordText_;
    std::vector<std::string_view> fields_;
};

}  // namespace veilbrook
