#pragma once

// Every row that the INSERT statements of a MySQL dump hold for one table, read with the same
// statement gatherer and parser the engine uses, so a test can compare a dump with its scrubbed
// copy row by row.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/InsertStatementGatherer.h"
#include "Engines/SQLInsertParser.h"
#include "Engines/StreamingLineReader.h"
#include "Models/DumpModels.h"

namespace veilbrook::testing {

struct DumpTableRows {
    // The column list of the table's first statement (empty when it has none).
    std::vector<std::string> columns;
    std::vector<SampleRow> rows;

    std::optional<std::size_t> position(std::string_view column) const {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i] == column) return i;
        }
        return std::nullopt;
    }
};

inline DumpTableRows readDumpTableRows(const std::filesystem::path& dump, std::string_view table) {
    DumpTableRows result;
    StreamingLineReader reader(dump, StreamingLineReader::defaultChunkSize);
    InsertStatementGatherer gatherer(SQLInsertParser::Dialect::mysql);
    const auto take = [&] {
        const SQLInsertParser::ParsedInsert* parsed = gatherer.parsedInsert();
        if (parsed == nullptr || parsed->table != table) return;
        if (result.rows.empty() && parsed->columns) result.columns = *parsed->columns;
        for (std::size_t i = 0; i < parsed->rowCount(); ++i) {
            SampleRow& row = result.rows.emplace_back();
            for (const SQLInsertParser::SQLValue& value : parsed->row(i)) row.push_back(value.unquotedString());
        }
    };
    while (const auto line = reader.nextLine()) {
        if (gatherer.feed(*line) == InsertStatementGatherer::Status::complete) take();
    }
    if (gatherer.finish()) take();
    return result;
}

}  // namespace veilbrook::testing
