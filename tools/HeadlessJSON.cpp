/*
 * Converts inspection results and scrub summaries into JSON values for the runner to print. An
 * inspection is built from the inside out: cells into rows, rules and rows into tables, tables
 * into the result, each level through its own toJSON overload. Key names are spelled out here, so
 * renaming a C++ member leaves the output unchanged.
 */
#include "HeadlessJSON.h"

#include <chrono>
#include <string>

#include "Models/ScrubRecipe.h"

namespace veilbrook::headless {

namespace {

// An absent text becomes null, which keeps it distinct from an empty one, written as "".
nlohmann::json toJSON(const OptionalText& text) { return text ? nlohmann::json(*text) : nlohmann::json(nullptr); }

// The JSON library makes an object of a braced list only when each entry is a pair starting with a
// string; one entry of another shape would turn the whole into an array.
nlohmann::json toJSON(const ColumnRule& rule) {
    return {
        {"columnName", rule.columnName},
        {"detectedCategory", rawValue(rule.detectedCategory)},
        {"confidence", rawValue(rule.confidence)},
        {"strategy", rawValue(rule.strategy)},
        {"jsonPaths", rule.jsonPaths},
        {"preserveNull", rule.preserveNull},
        {"isEnabled", rule.isEnabled},
        {"sampleValues", rule.sampleValues},
    };
}

nlohmann::json toJSON(const TableSchema& table) {
    // Started as an explicit array because a default-constructed value is null: a table without
    // columns has to print [] here.
    nlohmann::json columns = nlohmann::json::array();
    for (const ColumnRule& rule : table.columns) {
        columns.push_back(toJSON(rule));
    }
    nlohmann::json sampleRows = nlohmann::json::array();
    for (const SampleRow& row : table.sampleRows) {
        nlohmann::json cells = nlohmann::json::array();
        for (const OptionalText& cell : row) {
            cells.push_back(toJSON(cell));
        }
        sampleRows.push_back(std::move(cells));
    }
    return {
        {"name", table.name},
        {"columns", std::move(columns)},
        {"sampleRows", std::move(sampleRows)},
        {"estimatedRowCount", table.estimatedRowCount},
        {"sourceKind", rawValue(table.sourceKind)},
    };
}

}  // namespace

// The delimiter goes through a one-character string because a bare char would be stored as a
// number, a comma as 44. Without a delimiter the key stays, with null as its value.
nlohmann::json toJSON(const DumpInspectionResult& inspection) {
    nlohmann::json tables = nlohmann::json::array();
    for (const TableSchema& table : inspection.tables) {
        tables.push_back(toJSON(table));
    }
    return {
        {"fileURL", inspection.filePath.string()},
        {"format", rawValue(inspection.format)},
        {"fileSizeBytes", inspection.fileSizeBytes},
        {"tables", std::move(tables)},
        {"csvDelimiter", inspection.csvDelimiter ? nlohmann::json(std::string(1, *inspection.csvDelimiter))
                                                 : nlohmann::json(nullptr)},
        {"csvHasBOM", inspection.csvHasBOM},
        {"scanDurationSeconds", inspection.scanDurationSeconds},
    };
}

// The completion time is floored to whole seconds before formatting, so 12.9 seconds past the
// minute is written as 12. The paths are plain path strings, although their keys end in URL.
nlohmann::json toJSON(const ScrubAuditSummary& summary) {
    return {
        {"inputURL", summary.inputPath.string()},
        {"outputURL", summary.outputPath.string()},
        {"format", rawValue(summary.format)},
        {"inputBytes", summary.inputBytes},
        {"outputBytes", summary.outputBytes},
        {"rowsProcessed", summary.rowsProcessed},
        {"cellsScrubbed", summary.cellsScrubbed},
        {"durationSeconds", summary.durationSeconds},
        {"throughputMBPerSec", summary.throughputMBPerSec},
        {"peakMemoryMB", summary.peakMemoryMB},
        {"residualLeaksFound", summary.residualLeaksFound},
        {"residualLeakSamples", summary.residualLeakSamples},
        {"completedAt", formatISO8601(std::chrono::floor<std::chrono::seconds>(summary.completedAt))},
    };
}

}  // namespace veilbrook::headless
