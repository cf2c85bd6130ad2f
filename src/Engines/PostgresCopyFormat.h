#pragma once

// The COPY text format of plain PostgreSQL dumps: the header line that opens a block, the end
// marker that closes it, and the tab-separated data lines with their backslash escapes.
// Data lines are handled as bytes; only a ruled field is ever decoded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DumpModels.h"

namespace veilbrook {
class DeterministicScrubber;
}

namespace veilbrook::PostgresStreamEngine {

// A COPY ... (columns) FROM stdin header.
struct CopyHeader {
    // Double quotes removed, so "public"."users" reads public.users.
    std::string table;
    // At least one.
    std::vector<std::string> columns;

    bool operator==(const CopyHeader&) const = default;
};

// `line` is the decoded header line; absent when it is no COPY FROM STDIN with a column list.
std::optional<CopyHeader> parseCopyHeader(std::string_view line);

// The line is the end marker: backslash and full stop, alone or followed by LF or CR LF.
bool isCopyTerminator(std::string_view lineData) noexcept;

// The fields of one data line for inspection: \N is NULL, every other field unescaped, invalid
// UTF-8 replaced. `expectedColumns` only sizes the list; it neither pads nor cuts.
std::vector<OptionalText> parseCopyRow(std::string_view lineData, std::size_t expectedColumns);

// Backslash escapes \t \n \r \b \f \v \\ decoded; any other backslash stays as it is.
std::string unescapeCopyField(std::string_view field);
// The inverse: backslash, TAB, LF, CR, backspace, form feed and vertical tab escaped.
std::string escapeCopyField(std::string_view value);

// Appends `lineData` to `out` with every field that has a rule in `columnRules` (indexed by
// field position; null = no rule) replaced by its scrubbed value, and returns the number of
// fields whose value changed. Unruled fields and the line terminator are copied as bytes.
std::int64_t scrubCopyLine(std::string_view lineData, std::span<const ColumnRule* const> columnRules,
                           const DeterministicScrubber& scrubber, std::string& out);

}  // namespace veilbrook::PostgresStreamEngine
