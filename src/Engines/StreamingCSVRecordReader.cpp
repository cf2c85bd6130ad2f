#include "Engines/StreamingCSVRecordReader.h"

#include <cstring>
#include <string>

#include "Models/VeilbrookError.h"

namespace veilbrook {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBlankLine(std::string_view line) noexcept { return line == "\n" || line == "\r\n"; }

std::size_t terminatorLength(std::string_view text) noexcept {
    if (text.ends_with("\r\n")) return 2;
    return text.ends_with('\n') ? 1 : 0;
}

// Where `c` next occurs in text[from, end), or `end`.
std::size_t findByte(std::string_view text, std::size_t from, char c) noexcept {
    const void* found = std::memchr(text.data() + from, c, text.size() - from);
    return found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

}  // namespace

std::string_view CSVField::text(std::string& scratch) const {
    if (!quoted) return raw;
    scratch.clear();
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

StreamingCSVRecordReader::StreamingCSVRecordReader(const std::filesystem::path& url, char delimiter, bool skipBOM)
    : lineReader_(url, StreamingLineReader::defaultChunkSize), delimiter_(delimiter), skipBOMOnFirstLine_(skipBOM) {}

std::optional<std::span<const CSVField>> StreamingCSVRecordReader::nextRecord() {
    blankLines_.clear();
    for (;;) {
        std::optional<std::string_view> next = lineReader_.nextLine();
        if (!next) return std::nullopt;
        ++linesRead_;
        std::string_view line = *next;
        if (skipBOMOnFirstLine_) {
            skipBOMOnFirstLine_ = false;
            if (line.starts_with(byteOrderMark)) line.remove_prefix(byteOrderMark.size());
            if (line.empty()) continue;
        }
        if (isBlankLine(line)) {
            blankLines_.append(line);
            continue;
        }

        recordLine_ = linesRead_;
        state_ = FieldState::start;
        currentQuoted_ = false;
        fieldStart_ = 0;
        bounds_.clear();
        std::string_view text = line;
        scan(text, 0);
        if (state_ == FieldState::quoted) {
            // The line view lasts only until the next line is read.
            gathered_.assign(line);
            while (state_ == FieldState::quoted) {
                next = lineReader_.nextLine();
                if (!next) {
                    throw VeilbrookError::unreadableFile("The file ends inside a quoted field that opens on line " +
                                                        std::to_string(quoteOpenedOnLine_) + ".");
                }
                ++linesRead_;
                const std::size_t from = gathered_.size();
                gathered_.append(*next);
                scan(gathered_, from);
            }
            text = gathered_;
        }

        const std::size_t recordLength = text.size() - terminatorLength(text);
        recordText_ = text.substr(0, recordLength);
        terminator_ = text.substr(recordLength);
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

// Carries the field scan over text[from, end). A line break outside quotes is not looked at
// here: the caller knows it ends the record.
void StreamingCSVRecordReader::scan(std::string_view text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size()) {
        switch (state_) {
            case FieldState::start:
                if (text[at] == '"') {
                    state_ = FieldState::quoted;
                    currentQuoted_ = true;
                    quoteOpenedOnLine_ = linesRead_;
                    ++at;
                } else {
                    state_ = FieldState::unquoted;
                }
                break;
            case FieldState::unquoted:
            case FieldState::afterClosingQuote: {
                const std::size_t delimiter = findByte(text, at, delimiter_);
                if (delimiter == text.size()) return;
                endField(delimiter);
                at = delimiter + 1;
                fieldStart_ = at;
                state_ = FieldState::start;
                break;
            }
            case FieldState::quoted: {
                const std::size_t quote = findByte(text, at, '"');
                if (quote == text.size()) return;
                if (quote + 1 < text.size() && text[quote + 1] == '"') {
                    at = quote + 2;
                } else {
                    state_ = FieldState::afterClosingQuote;
                    at = quote + 1;
                }
                break;
            }
        }
    }
}

}  // namespace veilbrook
