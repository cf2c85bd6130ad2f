#pragma once

// Which column rules an edit wrote, by table index and column index, so the views redraw only
// the rows, badges and preview columns that show them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Models/DumpModels.h"

namespace veilbrook {

class RuleEditSet {
public:
    RuleEditSet() = default;
    RuleEditSet(std::int64_t tableIndex, std::int64_t columnIndex) { add(tableIndex, columnIndex); }

    void add(std::int64_t tableIndex, std::int64_t columnIndex);
    void merge(const RuleEditSet& other);

    bool empty() const { return edits_.empty(); }
    bool touchesTable(std::int64_t tableIndex) const;
    // Sorted, without repeats.
    std::vector<std::int64_t> tables() const;
    std::vector<std::int64_t> columns(std::int64_t tableIndex) const;

private:
    // Sorted by table, then column, without repeats.
    std::vector<std::pair<std::int64_t, std::int64_t>> edits_;
};

// The editable part of every rule of a table list, cheap to keep next to it: what a bulk edit
// may write, compared afterwards to learn what it did write.
class RuleFieldSnapshot {
public:
    explicit RuleFieldSnapshot(const std::vector<TableSchema>& tables);
    // The rules of `tables` whose fields differ from the snapshot's; a table or column on one
    // side only counts as written.
    RuleEditSet editsTo(const std::vector<TableSchema>& tables) const;

private:
    struct Fields {
        ScrubStrategy strategy;
        bool isEnabled;
        bool preserveNull;
        std::vector<std::string> jsonPaths;

        bool operator==(const Fields&) const = default;
    };
    static Fields fieldsOf(const ColumnRule& rule);

    std::vector<std::vector<Fields>> tables_;
};

}  // namespace veilbrook
