/*
 * Splits delimited text into records and fields, and tells where a record ends without splitting
 * it. nextRecord() takes a line, scans it with scanFields, and takes further lines while the scan
 * is left inside a quoted field; the fields are cut out only after the record is complete. The
 * scan state belongs to the caller and carries over from line to line. CSVRecordBoundaryTracker
 * runs the same scan, so a change to scanFields reaches both and keeps their quoting alike.
 */
#include "Engines/StreamingCSVRecordReader.h"

#include <string>

#include "Engines/ByteScan.h"
#include "Models/VeilbrookError.h"

namespace veilbrook {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBlankLine(std::string_view line) noexcept { return line == "\n" || line == "\r\n"; }

// CR LF is tested first because it also ends in LF; a lone CR is left in the field.
std::size_t terminatorLength(std::string_view text) noexcept {
    if (text.ends_with("\r\n")) return 2;
    return text.ends_with('\n') ? 1 : 0;
}

// Carries `state` over text[from, end): `onFieldEnd(position)` at each delimiter outside quotes,
// `onQuoteOpen()` where a quoted field opens. A line break outside quotes is not looked at here:
// the caller knows it ends the record.
template <typename OnFieldEnd, typename OnQuoteOpen>
void scanFields(CSVFieldState& state, std::string_view text, std::size_t from, char delimiter,
                OnFieldEnd&& onFieldEnd, OnQuoteOpen&& onQuoteOpen) {
    std::size_t at = from;
    while (at < text.size()) {
        switch (state) {
            case CSVFieldState::start:
                if (text[at] == '"') {
                    state = CSVFieldState::quoted;
                    onQuoteOpen();
                    ++at;
                } else {
                    // The position stays put, so the same byte is looked at again as a possible
                    // delimiter. That is how the second comma in a,,b ends an empty field.
                    state = CSVFieldState::unquoted;
                }
                break;
            case CSVFieldState::unquoted:
            case CSVFieldState::afterClosingQuote: {
                const std::size_t found = findByte(text, at, delimiter);
                if (found == text.size()) return;
                onFieldEnd(found);
                at = found + 1;
                state = CSVFieldState::start;
                break;
            }
            case CSVFieldState::quoted: {
                const std::size_t quote = findByte(text, at, '"');
                if (quote == text.size()) return;
                // A doubled quote cannot be split between two calls, since a line is cut only
                // after its LF or at the end of input.
                if (quote + 1 < text.size() && text[quote + 1] == '"') {
                    at = quote + 2;
                } else {
                    state = CSVFieldState::afterClosingQuote;
                    at = quote + 1;
                }
                break;
            }
        }
    }
}

}  // namespace

std::string_view CSVField::text(std::string& scratch) const {
    if (!quoted) return raw;
    scratch.clear();
    // Starts past the opening quote. For the raw bytes "a""b"x the loop appends a, one quote and
    // b, then the x after the closing quote, giving a"bx; the returned view lasts until scratch
    // changes.
    std::size_t at = 1;
    while (at < raw.size()) {
        const std::size_t quote = findByte(raw, at, '"');
        scratch.append(raw.substr(at, quote - at));
        if (quote == raw.size()) break;
        if (quote + 1 < raw.size() && raw[quote + 1] == '"') {
            scratch.push_back('"');
            at = quote + 2;
            continue;
        }
        // The closing quote: what follows it belongs to the field as it stands.
        scratch.append(raw.substr(quote + 1));
        break;
    }
    return scratch;
}

StreamingCSVRecordReader::StreamingCSVRecordReader(const std::filesystem::path& path, char delimiter, bool skipBOM)
    : lineReader_(std::in_place, path, StreamingLineReader::defaultChunkSize),
      delimiter_(delimiter),
      skipBOMOnFirstLine_(skipBOM) {}

StreamingCSVRecordReader::StreamingCSVRecordReader(char delimiter)
    : delimiter_(delimiter), skipBOMOnFirstLine_(false) {}

void StreamingCSVRecordReader::startText(std::string_view text, std::int64_t linesBefore, bool skipBOM) {
    text_ = text;
    textPosition_ = 0;
    linesRead_ = linesBefore;
    skipBOMOnFirstLine_ = skipBOM;
    recordLine_ = 0;
    blankLines_.clear();
    recordText_ = {};
    terminator_ = {};
}

std::optional<std::string_view> StreamingCSVRecordReader::nextLine() {
    if (lineReader_) return lineReader_->nextLine();
    if (textPosition_ == text_.size()) return std::nullopt;
    const std::size_t lineFeed = findByte(text_, textPosition_, '\n');
    // The LF stays with its line; a last line without one runs to the end of the text.
    const std::size_t end = lineFeed == text_.size() ? lineFeed : lineFeed + 1;
    const std::string_view line = text_.substr(textPosition_, end - textPosition_);
    textPosition_ = end;
    return line;
}

std::optional<std::span<const CSVField>> StreamingCSVRecordReader::nextRecord() {
    blankLines_.clear();
    for (;;) {
        std::optional<std::string_view> next = nextLine();
        if (!next) return std::nullopt;
        ++linesRead_;
        std::string_view line = *next;
        if (skipBOMOnFirstLine_) {
            skipBOMOnFirstLine_ = false;
            if (line.starts_with(byteOrderMark)) line.remove_prefix(byteOrderMark.size());
            // Input that holds nothing but the mark has no record and no blank line to hand back.
            if (line.empty()) continue;
        }
        if (isBlankLine(line)) {
            blankLines_.append(line);
            continue;
        }

        recordLine_ = linesRead_;
        state_ = CSVFieldState::start;
        currentQuoted_ = false;
        fieldStart_ = 0;
        bounds_.clear();
        std::string_view text = line;
        scan(text, 0);
        if (state_ == CSVFieldState::quoted) {
            // From a file the line view lasts only until the next line is read, so the record is
            // gathered; in memory its lines already stand together.
            const bool inMemory = !lineReader_;
            // Measured from the line after a byte-order mark was removed, so the mark stays out of
            // the record.
            const std::size_t recordStart = inMemory ? static_cast<std::size_t>(line.data() - text_.data()) : 0;
            if (!inMemory) gathered_.assign(line);
            while (state_ == CSVFieldState::quoted) {
                next = nextLine();
                if (!next) {
                    throw VeilbrookError::unreadableFile("The file ends inside a quoted field that opens on line " +
                                                        std::to_string(quoteOpenedOnLine_) + ".");
                }
                ++linesRead_;
                // Only the new bytes are scanned. bounds_ holds offsets from the record's start
                // rather than views, so what was found earlier stays right when gathered_ grows
                // and moves.
                const std::size_t from = text.size();
                if (inMemory) {
                    text = text_.substr(recordStart, textPosition_ - recordStart);
                } else {
                    gathered_.append(*next);
                    text = gathered_;
                }
                scan(text, from);
            }
        }

        const std::size_t recordLength = text.size() - terminatorLength(text);
        recordText_ = text.substr(0, recordLength);
        terminator_ = text.substr(recordLength);
        // The scan ends a field only at a delimiter, so the last one is closed here, before the
        // terminator. For a,b and CR LF, five bytes, recordLength is 3 and the bounds are 0 to 1
        // and 2 to 3; a trailing delimiter gives an empty last field.
        endField(recordLength);
        fields_.clear();
        for (const FieldBounds& bounds : bounds_) {
            fields_.push_back({text.substr(bounds.start, bounds.end - bounds.start), bounds.quoted});
        }
        return std::span<const CSVField>(fields_);
    }
}

void StreamingCSVRecordReader::endField(std::size_t end) {
    bounds_.push_back({fieldStart_, end, currentQuoted_});
    currentQuoted_ = false;
}

void StreamingCSVRecordReader::scan(std::string_view text, std::size_t from) {
    scanFields(
        state_, text, from, delimiter_,
        [this](std::size_t delimiter) {
            endField(delimiter);
            fieldStart_ = delimiter + 1;
        },
        [this] {
            currentQuoted_ = true;
            // nextRecord() counts a line before scanning it, so linesRead_ is the line that holds
            // this quote.
            quoteOpenedOnLine_ = linesRead_;
        });
}

bool CSVRecordBoundaryTracker::endsRecord(std::string_view line) {
    if (skipBOMOnFirstLine_) {
        skipBOMOnFirstLine_ = false;
        if (line.starts_with(byteOrderMark)) line.remove_prefix(byteOrderMark.size());
        if (line.empty()) return true;
    }
    std::size_t from = 0;
    // Inside a quoted field an empty line is part of the value, so the blank-line test applies
    // only between records.
    if (!insideRecord_) {
        if (isBlankLine(line)) return true;
        // Most lines hold no quote at all, and a record without one ends with its line.
        const std::size_t quote = findByte(line, 0, '"');
        if (quote == line.size()) {
            ++recordsEnded_;
            return true;
        }
        // The fields before the first quote hold none: the scan starts there, at a field's
        // start or inside an unquoted field.
        from = quote;
        // In 5" x,"a the first quote follows a 5, so the scan starts unquoted, passes that quote
        // as plain text and finds the comma; the next quote then opens a field and the record goes
        // on to the next line.
        state_ = quote == 0 || line[quote - 1] == delimiter_ ? CSVFieldState::start : CSVFieldState::unquoted;
        insideRecord_ = true;
    }
    scanFields(state_, line, from, delimiter_, [](std::size_t) {}, [] {});
    if (state_ == CSVFieldState::quoted) return false;
    insideRecord_ = false;
    ++recordsEnded_;
    return true;
}

}  // namespace veilbrook
