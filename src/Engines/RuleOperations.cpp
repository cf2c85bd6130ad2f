#include "Engines/RuleOperations.h"

#include <map>
#include <string_view>

#include "Engines/PIIDetector.h"

namespace veilbrook::RuleOperations {

namespace {

// A NULL would make the scrubbed dump fail to load into a column that refuses it: such a column
// gets a constant when it holds text, and the realistic fake of its category otherwise.
ScrubStrategy presetStrategy(const ColumnRule& column, ScrubPreset preset) {
    const ScrubStrategy chosen = PIIDetector::strategy(column.detectedCategory, preset);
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
            column.isEnabled = column.strategy != ScrubStrategy::keepAsIs;
            ++written;
        }
    }
    return written;
}

RecipeApplication applyRecipe(std::vector<TableSchema>& tables, const ScrubRecipe& recipe) {
    RecipeApplication application;
    if (recipe.salt && !recipe.salt->empty()) {
        application.salt = recipe.salt;
    }

    // Of two entries with the same name, the later one is the one a lookup finds.
    std::map<std::string_view, const ScrubRecipe::TableSpec*> tableSpecs;
    for (const ScrubRecipe::TableSpec& spec : recipe.tables) {
        tableSpecs[spec.tableName] = &spec;
    }
    for (TableSchema& table : tables) {
        const auto tableSpec = tableSpecs.find(table.name);
        if (tableSpec == tableSpecs.end()) {
            continue;
        }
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
            ++application.columnsWritten;
        }
    }
    return application;
}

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

}  // namespace veilbrook::RuleOperations
