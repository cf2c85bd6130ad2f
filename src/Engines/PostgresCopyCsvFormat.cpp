/*
 * Splits, decodes and rewrites CSV records. Measuring, parsing and scrubbing share one walk,
 * `forEachField`, which cuts the raw fields with `nextField` and passes each to a visitor;
 * decoding happens only in visitors that need the value. Raw bytes are kept beside the decoded
 * value because NULL depends on whether quotes were present and because an unchanged field is
 * written back as it came. `CsvCopyQuoteState` does a separate, earlier job: it works line by line
 * to find where a record ends, before any field is cut.
 */
#include "Engines/PostgresCopyCsvFormat.h"

#include <algorithm>
#include <optional>

#include "Engines/DeterministicScrubber.h"
#include "Platform/Utf8.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

// One field's raw bytes [begin, end) within the record's content.
struct CsvField {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool sawQuote = false;
};

// Reads the field at `pos` and moves `pos` past its delimiter. `more` tells whether a
// delimiter followed. False when a quoted section runs to the end of the content.
bool nextField(std::string_view content, std::size_t& pos, const CopyOptions& options, CsvField& field, bool& more) {
    const std::size_t n = content.size();
    field = CsvField{.begin = pos};
    // The outer loop alternates between an unquoted and a quoted stretch, because quotes may open
    // and close in the middle of a field: `ab"c,d"e` is one field, and its comma is data.
    while (true) {
        while (true) {
            // The content's end closes the last field. After a trailing delimiter, as in `a,`,
            // this yields a second, empty field.
            if (pos >= n) {
                field.end = pos;
                more = false;
                return true;
            }
            const char c = content[pos++];
            if (c == options.delimiter) {
                field.end = pos - 1;
                more = true;
                return true;
            }
            if (c == options.quote) {
                field.sawQuote = true;
                break;
            }
        }
        while (true) {
            if (pos >= n) return false;
            const char c = content[pos++];
            // This must come before the test for a closing quote: when the escape is the quote
            // itself, `""` is one escaped quote and not the end of the section.
            if (c == options.escape && pos < n && (content[pos] == options.escape || content[pos] == options.quote)) {
                ++pos;
                continue;
            }
            if (c == options.quote) break;
        }
    }
}

// The field's value: quotes removed and escapes decoded.
std::string decodeField(std::string_view raw, const CopyOptions& options) {
    // With `"` as both quote and escape, `a"b""c"d` gives `ab"cd`: the outer quotes vanish, the
    // doubled one leaves a single quote, and the text outside the quotes joins on directly.
    std::string value;
    value.reserve(raw.size());
    bool inQuote = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (!inQuote) {
            if (c == options.quote) {
                inQuote = true;
            } else {
                value.push_back(c);
            }
            continue;
        }
        // The same lookahead as in `nextField`; the two must agree, or a field would be cut in one
        // place and decoded as if it ended in another.
        if (c == options.escape && i + 1 < raw.size() && (raw[i + 1] == options.escape || raw[i + 1] == options.quote)) {
            value.push_back(raw[++i]);
        } else if (c == options.quote) {
            inQuote = false;
        } else {
            value.push_back(c);
        }
    }
    return value;
}

// The field as PostgreSQL reads it: absent for NULL.
OptionalText fieldValue(std::string_view raw, bool sawQuote, const CopyOptions& options, CsvCopyColumn column) {
    // The test uses the raw bytes, since quotes turn the NULL string into text. This branch
    // returns before `forceNull` is looked at, so with both flags set the unquoted NULL string
    // stays text.
    if (!sawQuote && raw == options.nullString) {
        if (!column.forceNotNull) return std::nullopt;
        return std::string(raw);
    }
    std::string value = decodeField(raw, options);
    if (column.forceNull && value == options.nullString) return std::nullopt;
    return value;
}

// Writes a text value so that it reads back as that text.
void appendQuotedIfNeeded(std::string_view value, const CopyOptions& options, bool onlyColumn, std::string& out) {
    // An unquoted value equal to the NULL string could be read back as NULL, and `\.` alone on a
    // line would pass for the end marker. The escape character is not in the list because outside
    // quotes it is an ordinary character.
    const bool needsQuotes = value == options.nullString || (onlyColumn && value == "\\.") ||
                             value.find_first_of(std::string{options.delimiter, options.quote, '\n', '\r'}) !=
                                 std::string_view::npos;
    if (!needsQuotes) {
        out.append(value);
        return;
    }
    out.push_back(options.quote);
    for (const char c : value) {
        // With `"` as quote and escape, `say "hi", ok` becomes `"say ""hi"", ok"`.
        if (c == options.quote || c == options.escape) out.push_back(options.escape);
        out.push_back(c);
    }
    out.push_back(options.quote);
}

std::size_t terminatorLength(std::string_view record) noexcept {
    return record.ends_with("\r\n") ? 2 : record.ends_with('\n') ? 1 : 0;
}

// Calls `visit(raw, sawQuote, position, more)` for every field of the record, `more` telling
// whether a delimiter follows. A quoted section that runs to the end ends the record there.
template <typename Visit>
CsvRecordScrub forEachField(std::string_view record, const CopyOptions& options, Visit&& visit) {
    // Only the final line ending is cut off; line breaks inside quoted sections stay in the
    // content as data.
    const std::string_view content = record.substr(0, record.size() - terminatorLength(record));
    CsvRecordScrub shape;
    std::size_t pos = 0;
    bool more = true;
    CsvField field;
    while (more) {
        if (!nextField(content, pos, options, field, more)) {
            shape.hasOpenQuote = true;
            field.end = content.size();
        }
        // The count is passed before it is raised, so visitors receive positions from zero.
        visit(content.substr(field.begin, field.end - field.begin), field.sawQuote, shape.fieldCount++, more);
    }
    return shape;
}

// Writes a ruled field's result; returns whether its value changed. A value the rule leaves
// as it was keeps its bytes.
bool appendScrubbedField(std::string_view raw, const OptionalText& value, const ColumnRule& rule,
                         const DeterministicScrubber& scrubber, const CopyOptions& options, bool onlyColumn,
                         std::string& out) {
    // `original` is a view into this object, which therefore has to live until the comparison
    // below is done.
    std::optional<utf8::ValidText> decoded;
    if (value) decoded.emplace(*value);
    const std::optional<std::string_view> original =
        decoded ? std::optional<std::string_view>(decoded->view()) : std::nullopt;
    const std::optional<std::string> scrubbed =
        !value && rule.preserveNull ? std::nullopt : scrubber.scrub(original, rule);
    // Decoded values are compared, so `"abc"` that the rule leaves as abc keeps its quotes. Two
    // absent values are equal as well, which makes a NULL that stays NULL no change.
    if (scrubbed == original) {
        out.append(raw);
        return false;
    }
    if (scrubbed) {
        appendQuotedIfNeeded(*scrubbed, options, onlyColumn, out);
    } else {
        // Written without quotes, because quotes would make it text in a column without
        // `forceNull`.
        out.append(options.nullString);
    }
    return true;
}

// Positions past the list get both flags off, so a caller may pass a list shorter than the record.
CsvCopyColumn columnAt(std::span<const CsvCopyColumn> columns, std::size_t position) noexcept {
    return position < columns.size() ? columns[position] : CsvCopyColumn{};
}

}  // namespace

// No unsigned byte equals -1, so when quote and escape are the same character `lastWasEscape_`
// stays false and `scan` simply toggles at every quote. For `"a""b"` the state goes in, out, in,
// out, which is right at the end of the line.
CsvCopyQuoteState::CsvCopyQuoteState(char quote, char escape) noexcept
    : quote_(quote), escape_(escape == quote ? -1 : static_cast<unsigned char>(escape)) {}

void CsvCopyQuoteState::scan(std::string_view bytes) noexcept {
    for (const char c : bytes) {
        const bool isEscape = static_cast<unsigned char>(c) == escape_;
        // Toggling lets escapes pair up: with a backslash as escape, `\"` keeps the section open,
        // while in `\\"` the second backslash clears the flag and the quote closes it. Outside
        // quotes the escape has no effect.
        if (inQuote_ && isEscape) lastWasEscape_ = !lastWasEscape_;
        if (c == quote_ && !lastWasEscape_) inQuote_ = !inQuote_;
        // Must follow the quote test, which still needs to know whether the byte before was an
        // escape.
        if (!isEscape) lastWasEscape_ = false;
    }
}

void CsvCopyQuoteState::reset() noexcept {
    inQuote_ = false;
    lastWasEscape_ = false;
}

std::vector<CsvCopyColumn> csvCopyColumns(const CopyHeader& header) {
    const auto names = [](const std::vector<std::string>& list, const std::string& column) {
        return std::find(list.begin(), list.end(), column) != list.end() ||
               std::find(list.begin(), list.end(), "*") != list.end();
    };
    std::vector<CsvCopyColumn> columns;
    columns.reserve(header.columns.size());
    for (const std::string& column : header.columns) {
        // Entries keep the order of the header's columns, so a field's position is also its index
        // here.
        columns.push_back({.forceNotNull = names(header.options.forceNotNull, column),
                           .forceNull = names(header.options.forceNull, column)});
    }
    return columns;
}

CsvRecordScrub measureCsvCopyRecord(std::string_view record, const CopyOptions& options) {
    return forEachField(record, options, [](std::string_view, bool, std::size_t, bool) {});
}

std::vector<OptionalText> parseCsvCopyRow(std::string_view record, const CopyOptions& options,
                                          std::span<const CsvCopyColumn> columns) {
    std::vector<OptionalText> fields;
    forEachField(record, options, [&](std::string_view raw, bool sawQuote, std::size_t position, bool) {
        OptionalText value = fieldValue(raw, sawQuote, options, columnAt(columns, position));
        // Done after `fieldValue`, so the comparison with the NULL string sees the record's own
        // bytes.
        if (value) value = utf8::sanitized(*value);
        fields.push_back(std::move(value));
    });
    return fields;
}

CsvRecordScrub scrubCsvCopyRecord(std::string_view record, const CopyOptions& options,
                                  std::span<const CsvCopyColumn> columns, std::span<const ColumnRule* const> columnRules,
                                  const DeterministicScrubber& scrubber, std::string& out) {
    // Counted in a local because `result` receives its value only when the walk is over; the
    // visitor runs before that and must not touch it.
    std::int64_t changed = 0;
    CsvRecordScrub result = forEachField(record, options, [&](std::string_view raw, bool sawQuote,
                                                              std::size_t position, bool more) {
        // A rule list shorter than the record is allowed: the fields beyond it count as unruled.
        const ColumnRule* rule = position < columnRules.size() ? columnRules[position] : nullptr;
        if (rule == nullptr) {
            out.append(raw);
        } else if (appendScrubbedField(raw, fieldValue(raw, sawQuote, options, columnAt(columns, position)), *rule,
                                       scrubber, options, columns.size() == 1, out)) {
            ++changed;
        }
        if (more) out.push_back(options.delimiter);
    });
    result.changedCells = changed;
    // The ending is copied as it was, be it LF, CR LF or nothing at all.
    out.append(record.substr(record.size() - terminatorLength(record)));
    return result;
}

}  // namespace veilbrook::PostgresStreamEngine
