/*
 * Edits the scrub rules held in the loaded tables and answers questions about them. The bulk edits
 * change the columns in place, either from a preset or from a recipe, while the check, the filter
 * and the previews only read them. A recipe's strategies are copied without regard to NOT NULL, so
 * the check has to run after the last edit and before output is written. Both previews build their
 * cells through one shared function, so a column on its own follows the same rules as the full
 * grid.
 */
#include "Engines/RuleOperations.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "Engines/DeterministicScrubber.h"
#include "Engines/PIIDetector.h"
#include "Platform/Unicode.h"

namespace veilbrook::RuleOperations {

namespace {

// A NULL would make the scrubbed dump fail to load into a column that refuses it: such a column
// gets a constant when it holds text, and the realistic fake of its category otherwise.
ScrubStrategy presetStrategy(const ColumnRule& column, ScrubPreset preset) {
    const ScrubStrategy chosen = PIIDetector::strategy(column.detectedCategory, preset);
    // Only nullify on a NOT NULL column needs a substitute; a nullable column keeps nullify.
    if (chosen != ScrubStrategy::nullify || !column.isNotNull) return chosen;
    return column.hasTextType() ? ScrubStrategy::constantRedact
                                : PIIDetector::strategy(column.detectedCategory, ScrubPreset::devStaging);
}

}  // namespace

std::int64_t applyPreset(std::vector<TableSchema>& tables, ScrubPreset preset) {
    std::int64_t written = 0;
    for (TableSchema& table : tables) {
        for (ColumnRule& column : table.columns) {
            if (column.detectedCategory == PIICategory::none) {
                continue;
            }
            column.strategy = presetStrategy(column, preset);
            // Overwrites the flag in both directions: a column switched off by hand comes back on
            // when the preset gives it a real strategy.
            column.isEnabled = column.strategy != ScrubStrategy::keepAsIs;
            ++written;
        }
    }
    return written;
}

RecipeApplication applyRecipe(std::vector<TableSchema>& tables, const ScrubRecipe& recipe) {
    RecipeApplication application;
    // An empty salt counts as none. The salt is only handed back here; putting it to use is left
    // to the caller.
    if (recipe.salt && !recipe.salt->empty()) {
        application.salt = recipe.salt;
    }

    // Of two entries with the same name, the later one is the one a lookup finds.
    std::map<std::string_view, const ScrubRecipe::TableSpec*> tableSpecs;
    // The map refers into the recipe instead of copying it, so the recipe must stay unchanged
    // until the loop below ends.
    for (const ScrubRecipe::TableSpec& spec : recipe.tables) {
        tableSpecs[spec.tableName] = &spec;
    }
    for (TableSchema& table : tables) {
        const auto tableSpec = tableSpecs.find(table.name);
        if (tableSpec == tableSpecs.end()) {
            continue;
        }
        // Built afresh for each table, since the same column name may occur in several. Repeated
        // table entries are not merged: if a first "users" entry lists email and a second lists
        // phone, only phone is applied.
        std::map<std::string_view, const ScrubRecipe::ColumnSpec*> columnSpecs;
        for (const ScrubRecipe::ColumnSpec& spec : tableSpec->second->columns) {
            columnSpecs[spec.columnName] = &spec;
        }
        for (ColumnRule& column : table.columns) {
            const auto columnSpec = columnSpecs.find(column.columnName);
            if (columnSpec == columnSpecs.end()) {
                continue;
            }
            const ScrubRecipe::ColumnSpec& spec = *columnSpec->second;
            column.strategy = spec.strategy;
            column.jsonPaths = spec.jsonPaths;
            column.preserveNull = spec.preserveNull;
            column.isEnabled = spec.isEnabled;
            // Counts matches, not differences: a column that already had these values is counted
            // too.
            ++application.columnsWritten;
        }
    }
    return application;
}

// Stops at the first offending column in table order, so after one is corrected another may still
// be reported. A nullify rule that is switched off passes.
void checkRulesFitColumns(const std::vector<TableSchema>& tables) {
    for (const TableSchema& table : tables) {
        for (const ColumnRule& column : table.columns) {
            if (column.isActiveScrub() && column.strategy == ScrubStrategy::nullify && column.isNotNull) {
                throw VeilbrookError::invalidRule("column " + column.columnName + " of table " + table.name +
                                                  " is NOT NULL and cannot be nullified; choose another strategy");
            }
        }
    }
}

ScrubStrategy strategyWhenEnabled(const ColumnRule& column) {
    if (column.strategy != ScrubStrategy::keepAsIs) return column.strategy;
    return column.detectedCategory == PIICategory::none ? ScrubStrategy::hmacHash
                                                        : PIIDetector::defaultStrategy(column.detectedCategory);
}

namespace {

// Position i holds the name of the i-th case, and the filter looks names up by the enum's numeric
// value. The cases must therefore be listed in value order, from 0 and without gaps, or the search
// would match the wrong names.
template <typename Enum>
std::array<std::string, allCases<Enum>.size()> lowercasedDisplayNames() {
    std::array<std::string, allCases<Enum>.size()> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = unicode::lowercased(displayName(allCases<Enum>[i]));
    }
    return names;
}

}  // namespace

std::vector<std::int64_t> filteredColumnIndices(const TableSchema& table, std::string_view searchText) {
    const std::string query = unicode::lowercased(unicode::trimWhitespaceAndNewlines(searchText));
    std::vector<std::int64_t> kept;
    kept.reserve(table.columns.size());
    if (query.empty()) {
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            kept.push_back(static_cast<std::int64_t>(c));
        }
        return kept;
    }
    // Built once, on the first search that is not empty, and kept for the life of the process.
    static const auto categoryNames = lowercasedDisplayNames<PIICategory>();
    static const auto strategyNames = lowercasedDisplayNames<ScrubStrategy>();
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const ColumnRule& rule = table.columns[c];
        // Matches anywhere in the text: " Mail " becomes "mail" and finds user_email. The strategy
        // name counts even when the column is disabled.
        const bool hit = unicode::lowercased(rule.columnName).find(query) != std::string::npos ||
                         categoryNames[static_cast<std::size_t>(rule.detectedCategory)].find(query) != std::string::npos ||
                         strategyNames[static_cast<std::size_t>(rule.strategy)].find(query) != std::string::npos;
        if (hit) {
            kept.push_back(static_cast<std::int64_t>(c));
        }
    }
    return kept;
}

DiffCell diffCell(const DeterministicScrubber& scrubber, const SampleRow& row, std::size_t columnIndex,
                  const ColumnRule& rule) {
    DiffCell cell;
    if (columnIndex < row.size()) {
        cell.original = row[columnIndex];
    }
    if (!rule.isActiveScrub()) {
        cell.scrubbed = cell.original;
        return cell;
    }
    // A view into the cell's own original, which must not change until the scrubber returns. NULL
    // is passed on as well, so the rule decides what becomes of it.
    const std::optional<std::string_view> input =
        cell.original ? std::optional<std::string_view>(*cell.original) : std::nullopt;
    try {
        cell.scrubbed = scrubber.scrub(input, rule);
    } catch (const UnscrubbableValueError&) {
        // When the scrubber throws, nothing has been assigned yet; without this line the cell
        // would show NULL and count as changed.
        cell.scrubbed = cell.original;
    }
    // NULL and an empty string are different values here, so turning one into the other counts as
    // a change.
    cell.changed = cell.scrubbed != cell.original;
    return cell;
}

// Each row gets one cell per column of the table, even if the sample row is shorter: 35 sample
// rows of a 3-column table give 20 rows of 3 cells.
std::vector<std::vector<DiffCell>> previewCells(const DeterministicScrubber& scrubber, const TableSchema& table) {
    const std::size_t rowCount = std::min(table.sampleRows.size(), maximumPreviewRows);
    std::vector<std::vector<DiffCell>> cells(rowCount);
    for (std::size_t r = 0; r < rowCount; ++r) {
        cells[r].reserve(table.columns.size());
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            cells[r].push_back(diffCell(scrubber, table.sampleRows[r], c, table.columns[c]));
        }
    }
    return cells;
}

std::vector<DiffCell> previewColumnCells(const DeterministicScrubber& scrubber, const TableSchema& table,
                                         std::size_t columnIndex) {
    const std::size_t rowCount = std::min(table.sampleRows.size(), maximumPreviewRows);
    std::vector<DiffCell> cells;
    cells.reserve(rowCount);
    // The column index is tested in the loop condition, so one past the last column gives an empty
    // list instead of an out-of-range read.
    for (std::size_t r = 0; r < rowCount && columnIndex < table.columns.size(); ++r) {
        cells.push_back(diffCell(scrubber, table.sampleRows[r], columnIndex, table.columns[columnIndex]));
    }
    return cells;
}

}  // namespace veilbrook::RuleOperations
