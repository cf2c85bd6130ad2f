#pragma once

// The rules of the product on column rules that the workbench, the headless runner and tests
// share: the bulk edits (a preset rewrites the strategy of every detected column, a recipe copies
// saved rules onto the columns whose table and column names match), the strategy a column takes
// when it is turned on, the column filter, and what the live preview shows of sample rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DumpModels.h"
#include "Models/ScrubRecipe.h"

namespace veilbrook {
class DeterministicScrubber;
}

namespace veilbrook::RuleOperations {

// Sets, for every column whose detected category is not `none`, the preset's strategy for that
// category (where that is nullify on a NOT NULL column: constantRedact for a text column, the
// Dev Staging strategy otherwise), and enables the column exactly when it is not keepAsIs. Other columns
// and every other field stay. Returns the number of columns written.
std::int64_t applyPreset(std::vector<TableSchema>& tables, ScrubPreset preset);

struct RecipeApplication {
    // The recipe's salt when it has a non-empty one: the salt to use from now on.
    std::optional<std::string> salt;
    // Columns whose strategy, JSON paths, NULL handling and enabled flag were written.
    std::int64_t columnsWritten = 0;

    bool operator==(const RecipeApplication&) const = default;
};

// Copies strategy, JSON paths, NULL handling and enabled flag from each recipe column entry
// onto the loaded column of the same name in the table of the same name (exact, case-sensitive
// matches). Entries that match nothing are ignored; the recipe's version, format and date are
// not read.
RecipeApplication applyRecipe(std::vector<TableSchema>& tables, const ScrubRecipe& recipe);

// Refuses, before anything is written, a set of rules the scrubbed dump could not be loaded
// with: an enabled nullify rule on a column declared NOT NULL. Throws VeilbrookError::invalidRule
// naming the table and column.
void checkRulesFitColumns(const std::vector<TableSchema>& tables);

// The strategy of a column being turned on, so that it never stays on with keepAsIs: its own
// strategy unless that is keepAsIs, then hmacHash for an uncategorised column (whose default
// strategy is keepAsIs) and its category's default strategy for any other.
ScrubStrategy strategyWhenEnabled(const ColumnRule& column);

// The column filter: the indices, ascending, of the columns whose lowercased name, category
// display name or strategy display name contains the search text trimmed and lowercased.
// An empty (or all white-space) search keeps every column.
std::vector<std::int64_t> filteredColumnIndices(const TableSchema& table, std::string_view searchText);

// The live preview shows at most this many sample rows of a table.
inline constexpr std::size_t maximumPreviewRows = 20;

// One preview cell: the original (absent = NULL or beyond a short row), what the rule makes of
// it, and whether the two differ.
struct DiffCell {
    std::optional<std::string> original;
    std::optional<std::string> scrubbed;
    bool changed = false;

    bool operator==(const DiffCell&) const = default;
};

// A disabled or keepAsIs column is never handed to the scrubber. A value the scrubber refuses
// (UnscrubbableValueError) is shown unchanged: the preview never fails, the scrub itself does.
DiffCell diffCell(const DeterministicScrubber& scrubber, const SampleRow& row, std::size_t columnIndex,
                  const ColumnRule& rule);
// The cells of the table's first sample rows (at most maximumPreviewRows), row by row.
std::vector<std::vector<DiffCell>> previewCells(const DeterministicScrubber& scrubber, const TableSchema& table);
// The cells of one column of those rows, top to bottom.
std::vector<DiffCell> previewColumnCells(const DeterministicScrubber& scrubber, const TableSchema& table,
                                         std::size_t columnIndex);

}  // namespace veilbrook::RuleOperations
