#pragma once

// The COPY text format of plain PostgreSQL dumps: the end marker that closes a block and the
// delimited data lines with their backslash escapes (tab and \N unless the COPY says
// otherwise). Data lines are handled as bytes; only a ruled field is ever decoded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/PostgresCopyHeader.h"
#include "Models/DumpModels.h"

namespace veilbrook {
class DeterministicScrubber;
}

namespace veilbrook::PostgresStreamEngine {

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

// The same for a block with its own delimiter and NULL string.
struct CopyRecordScrub {
    // The fields the record holds, to be checked against the header's columns.
    std::size_t fieldCount = 0;
    std::int64_t changedCells = 0;
};
CopyRecordScrub scrubCopyTextLine(std::string_view lineData, const CopyOptions& options,
                                  std::span<const ColumnRule* const> columnRules, const DeterministicScrubber& scrubber,
                                  std::string& out);

// The index of the next delimiter at or after `from` (a field's start) that no backslash
// escapes, or the text's size.
std::size_t findDelimiter(std::string_view text, std::size_t from, char delimiter) noexcept;

// The number of fields of a data line. A delimiter escaped by a backslash is data.
std::size_t countCopyTextFields(std::string_view lineData, char delimiter) noexcept;

// parseCopyRow for a block with its own delimiter and NULL string.
std::vector<OptionalText> parseCopyTextRow(std::string_view lineData, const CopyOptions& options);

}  // namespace veilbrook::PostgresStreamEngine
