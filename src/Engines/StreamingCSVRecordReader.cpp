#include "Engines/StreamingCSVRecordReader.h"

#include <cstdint>
#include <cstring>

#include "Platform/Utf8.h"

namespace veilbrook {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::size_t countQuotes(std::string_view line) noexcept {
    std::size_t count = 0;
    const char* at = line.data();
    const char* end = at + line.size();
    while (at < end) {
        const void* quote = std::memchr(at, '"', static_cast<std::size_t>(end - at));
        if (quote == nullptr) {
            break;
        }
        ++count;
        at = static_cast<const char*>(quote) + 1;
    }
    return count;
}

// Most lines are ASCII with a few multi-byte characters: skip ASCII eight bytes at a time and
// check only the non-ASCII runs. An ASCII byte never belongs to a multi-byte sequence, so each
// run can be checked on its own.
bool isValidUTF8(std::string_view text) noexcept {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        while (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            at += 8;
        }
        while (at < end && static_cast<unsigned char>(*at) < 0x80) {
            ++at;
        }
        const char* runStart = at;
        while (at < end && static_cast<unsigned char>(*at) >= 0x80) {
            ++at;
        }
        if (at != runStart && !utf8::isValid(std::string_view(runStart, static_cast<std::size_t>(at - runStart)))) {
            return false;
        }
    }
    return true;
}

void appendDecoded(std::string& text, std::string_view line) {
    if (isValidUTF8(line)) {
        text.append(line);
    } else {
        text.append(utf8::sanitized(line));
    }
}

}  // namespace

StreamingCSVRecordReader::StreamingCSVRecordReader(const std::filesystem::path& url, char delimiter, bool skipBOM)
    : lineReader_(url, StreamingLineReader::defaultChunkSize), delimiter_(delimiter), skipBOMOnFirstLine_(skipBOM) {}

std::optional<std::span<const std::string_view>> StreamingCSVRecordReader::nextRecord() {
    blankLinesSkipped_ = 0;
    for (;;) {
        switch (gatherRecordText()) {
            case Gathered::endOfInput:
                return std::nullopt;
            case Gathered::blankLine:
                ++blankLinesSkipped_;
                continue;
            case Gathered::record:
                return std::span<const std::string_view>(fields_);
        }
    }
}

StreamingCSVRecordReader::Gathered StreamingCSVRecordReader::gatherRecordText() {
    recordText_.clear();
    bool insideQuotes = false;
    bool sawQuote = false;
    while (const std::optional<std::string_view> next = lineReader_.nextLine()) {
        std::string_view line = *next;
        if (skipBOMOnFirstLine_) {
            skipBOMOnFirstLine_ = false;
            if (line.starts_with(byteOrderMark)) {
                line.remove_prefix(byteOrderMark.size());
            }
        }
        appendDecoded(recordText_, line);
        const std::size_t quotes = countQuotes(line);
        sawQuote = sawQuote || quotes > 0;
        if (quotes % 2 == 1) {
            insideQuotes = !insideQuotes;
        }
        if (!insideQuotes) {
            break;
        }
    }
    // A file that ends inside a quoted field yields what was gathered, line breaks included.
    if (recordText_.empty()) {
        return Gathered::endOfInput;
    }
    if (recordText_.ends_with("\r\n")) {
        recordText_.resize(recordText_.size() - 2);
    } else if (recordText_.ends_with('\n')) {
        recordText_.pop_back();
    }
    if (recordText_.empty()) {
        return Gathered::blankLine;
    }
    // Without quotes the record is one line, so its only LF was the terminator just removed.
    lastRecordIsPlain_ = !sawQuote && std::memchr(recordText_.data(), '\r', recordText_.size()) == nullptr;
    parseRFC4180Record(sawQuote);
    return Gathered::record;
}

void StreamingCSVRecordReader::parseRFC4180Record(bool mayHoldQuotes) {
    fields_.clear();
    char* const text = recordText_.data();
    const std::size_t length = recordText_.size();
    if (!mayHoldQuotes) {
        // Without quotes a record is its text cut at every delimiter.
        std::size_t start = 0;
        for (;;) {
            const void* found = std::memchr(text + start, delimiter_, length - start);
            if (found == nullptr) {
                fields_.emplace_back(text + start, length - start);
                return;
            }
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - text);
            fields_.emplace_back(text + start, end - start);
            start = end + 1;
        }
    }
    // Unquoting only ever shortens the text, so each field is rewritten in place behind the
    // read position and viewed from there.
    std::size_t read = 0;
    std::size_t write = 0;
    std::size_t fieldStart = 0;
    bool inQuotes = false;
    while (read < length) {
        const char c = text[read];
        if (inQuotes) {
            if (c == '"') {
                if (read + 1 < length && text[read + 1] == '"') {
                    text[write++] = '"';
                    read += 2;
                } else {
                    inQuotes = false;
                    ++read;
                }
            } else {
                // Everything up to the next double quote belongs to the field as it is.
                const void* quote = std::memchr(text + read, '"', length - read);
                const std::size_t stop =
                    quote == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(quote) - text);
                std::memmove(text + write, text + read, stop - read);
                write += stop - read;
                read = stop;
            }
        } else if (c == '"' && write == fieldStart) {
            inQuotes = true;
            ++read;
        } else if (c == delimiter_) {
            fields_.emplace_back(text + fieldStart, write - fieldStart);
            fieldStart = write;
            ++read;
        } else {
            text[write++] = c;
            ++read;
        }
    }
    fields_.emplace_back(text + fieldStart, write - fieldStart);
}

}  // namespace veilbrook
