/*
 * Tracks edited rules as sorted, duplicate-free (table, column) index pairs, and finds them by
 * comparing rule tables with an earlier snapshot. The binary searches, the union and the grouping
 * by table all depend on that order, so every change to the vector must keep it. For a bulk edit,
 * the snapshot has to be taken before the rules change and compared afterwards.
 */
#include "App/RuleEditSet.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace veilbrook {

void RuleEditSet::add(std::int64_t tableIndex, std::int64_t columnIndex) {
    const std::pair edit{tableIndex, columnIndex};
    // Edits mostly arrive in order, so this is an append.
    const auto at = std::lower_bound(edits_.begin(), edits_.end(), edit);
    // Inserting at the lower bound keeps the order, and a pair already present is ignored.
    if (at == edits_.end() || *at != edit) edits_.insert(at, edit);
}

void RuleEditSet::merge(const RuleEditSet& other) {
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    merged.reserve(edits_.size() + other.edits_.size());
    // A pair found in both sets is kept once. The result is built apart, so merging a set with
    // itself is harmless.
    std::set_union(edits_.begin(), edits_.end(), other.edits_.begin(), other.edits_.end(), std::back_inserter(merged));
    edits_ = std::move(merged);
}

bool RuleEditSet::touchesTable(std::int64_t tableIndex) const {
    // The smallest possible column makes the search stop at the table's first edit. With edits
    // (1,4) and (3,0), table 2 lands on (3,0) and the index check rejects it.
    const auto at = std::lower_bound(edits_.begin(), edits_.end(), std::pair{tableIndex, std::numeric_limits<std::int64_t>::min()});
    return at != edits_.end() && at->first == tableIndex;
}

std::vector<std::int64_t> RuleEditSet::tables() const {
    std::vector<std::int64_t> tables;
    for (const auto& [table, column] : edits_) {
        // Equal tables are adjacent, so comparing with the last one is enough.
        if (tables.empty() || tables.back() != table) tables.push_back(table);
    }
    return tables;
}

std::vector<std::int64_t> RuleEditSet::columns(std::int64_t tableIndex) const {
    std::vector<std::int64_t> columns;
    auto at = std::lower_bound(edits_.begin(), edits_.end(), std::pair{tableIndex, std::numeric_limits<std::int64_t>::min()});
    for (; at != edits_.end() && at->first == tableIndex; ++at) columns.push_back(at->second);
    return columns;
}

RuleFieldSnapshot::Fields RuleFieldSnapshot::fieldsOf(const ColumnRule& rule) {
    return Fields{rule.strategy, rule.isEnabled, rule.preserveNull, rule.jsonPaths};
}

RuleFieldSnapshot::RuleFieldSnapshot(const std::vector<TableSchema>& tables) {
    tables_.reserve(tables.size());
    for (const TableSchema& table : tables) {
        std::vector<Fields>& fields = tables_.emplace_back();
        fields.reserve(table.columns.size());
        for (const ColumnRule& rule : table.columns) fields.push_back(fieldsOf(rule));
    }
}

RuleEditSet RuleFieldSnapshot::editsTo(const std::vector<TableSchema>& tables) const {
    RuleEditSet edits;
    for (std::size_t t = 0; t < std::max(tables.size(), tables_.size()); ++t) {
        // A table missing on one side counts as having no columns, so all columns of the other
        // side are reported.
        const std::size_t before = t < tables_.size() ? tables_[t].size() : 0;
        const std::size_t after = t < tables.size() ? tables[t].columns.size() : 0;
        for (std::size_t c = 0; c < std::max(before, after); ++c) {
            // The bounds checks must come first, as either side may be shorter: going from 2
            // columns to 3 reports column 2.
            if (c < before && c < after && tables_[t][c] == fieldsOf(tables[t].columns[c])) continue;
            edits.add(static_cast<std::int64_t>(t), static_cast<std::int64_t>(c));
        }
    }
    return edits;
}

}  // namespace veilbrook
