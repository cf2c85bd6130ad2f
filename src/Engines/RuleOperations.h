#pragma once

// The two bulk edits of column rules that both the workbench and the headless runner make:
// a preset rewrites the strategy of every detected column, a recipe copies saved rules onto
// the columns whose table and column names match.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Models/DumpModels.h"
#include "Models/ScrubRecipe.h"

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

}  // namespace veilbrook::RuleOperations
