#include "Engines/ResidualLeakScanner.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Engines/PIIDetector.h"
#include "Engines/StreamingLineReader.h"
#include "Platform/SqliteHandle.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook::ResidualLeakScanner {

namespace {

bool hasMoreThanFiveCharacters(std::string_view text) { return unicode::graphemePrefixLength(text, 6).has_value(); }

bool occursIn(std::string_view haystack, std::string_view needle) {
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool isScannedRule(const ColumnRule& rule) { return rule.isActiveScrub() && rule.detectedCategory != PIICategory::none; }

// Marks every needle not yet found that occurs in `text`.
void markNeedlesIn(std::string_view text, const std::vector<std::string>& needles, std::vector<bool>& found,
                   std::size_t& foundCount) {
    for (std::size_t i = 0; i < needles.size(); ++i) {
        if (!found[i] && occursIn(text, needles[i])) {
            found[i] = true;
            ++foundCount;
        }
    }
}

// The text scan reads whole lines a block at a time: a needle without a line break never matches
// across lines, and valid UTF-8 decodes as itself, so one search per needle and block finds what
// one per line would, without paying a search call per needle and line.
constexpr std::size_t textScanBlockBytes = 1 << 20;

// Marks what a line-by-line search of `block` (whole valid lines) would mark, up to the line that
// brings the needles found to the hit limit; true when that line was met.
bool markNeedlesInBlock(std::string_view block, const std::vector<std::string>& needles, std::vector<bool>& found,
                        std::size_t& foundCount) {
    std::vector<std::pair<std::size_t, std::size_t>> firstHits;  // position, needle
    for (std::size_t i = 0; i < needles.size(); ++i) {
        if (found[i]) continue;
        const void* at = ::memmem(block.data(), block.size(), needles[i].data(), needles[i].size());
        if (at != nullptr) firstHits.emplace_back(static_cast<std::size_t>(static_cast<const char*>(at) - block.data()), i);
    }
    std::sort(firstHits.begin(), firstHits.end());
    std::size_t stopLineEnd = std::string_view::npos;
    for (const auto& [position, needle] : firstHits) {
        if (position >= stopLineEnd) break;
        found[needle] = true;
        ++foundCount;
        if (foundCount >= textScanHitLimit && stopLineEnd == std::string_view::npos) {
            const std::size_t lineFeed = block.find('\n', position);
            stopLineEnd = lineFeed == std::string_view::npos ? block.size() : lineFeed + 1;
        }
    }
    return stopLineEnd != std::string_view::npos;
}

// The same line by line, each line decoded with replacement; true at the hit limit.
bool markNeedlesInLines(std::string_view block, const std::vector<std::string>& needles, std::vector<bool>& found,
                        std::size_t& foundCount) {
    while (!block.empty()) {
        const std::size_t lineFeed = block.find('\n');
        const std::size_t length = lineFeed == std::string_view::npos ? block.size() : lineFeed + 1;
        const utf8::ValidText text(block.substr(0, length));
        markNeedlesIn(text.view(), needles, found, foundCount);
        if (foundCount >= textScanHitLimit) return true;
        block.remove_prefix(length);
    }
    return false;
}

Result resultOf(const std::vector<std::string>& needles, const std::vector<bool>& found) {
    Result result;
    for (std::size_t i = 0; i < needles.size(); ++i) {
        if (found[i]) {
            result.samples.push_back(needles[i]);
        }
    }
    std::sort(result.samples.begin(), result.samples.end());
    result.count = static_cast<std::int64_t>(result.samples.size());
    return result;
}

}  // namespace

void collectSensitiveStrings(const nlohmann::json& value, std::set<std::string>& into) {
    // Walked with an explicit stack: a sample value from a dump may nest arbitrarily deep.
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json& node = *pending.back();
        pending.pop_back();
        if (node.is_object()) {
            for (const auto& [key, member] : node.items()) {
                if (member.is_string()) {
                    const std::string& text = member.get_ref<const std::string&>();
                    if (hasMoreThanFiveCharacters(text) &&
                        (PIIDetector::isSensitiveJSONKey(key) ||
                         PIIDetector::detectValueCategory(text) != PIICategory::none)) {
                        into.insert(text);
                    }
                } else {
                    pending.push_back(&member);
                }
            }
        } else if (node.is_array()) {
            for (const nlohmann::json& element : node) {
                pending.push_back(&element);
            }
        }
    }
}

std::vector<std::string> collectNeedles(const std::vector<TableSchema>& tables) {
    std::set<std::string> needles;
    for (const TableSchema& table : tables) {
        for (const ColumnRule& rule : table.columns) {
            if (!isScannedRule(rule)) {
                continue;
            }
            for (const std::string& sample : rule.sampleValues) {
                const utf8::ValidText valid(sample);
                const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(valid.view());
                if (rule.strategy == ScrubStrategy::jsonbPathScrub) {
                    const nlohmann::json parsed = nlohmann::json::parse(trimmed, nullptr, false);
                    if (parsed.is_object() || parsed.is_array()) {
                        collectSensitiveStrings(parsed, needles);
                    }
                } else if (hasMoreThanFiveCharacters(trimmed)) {
                    needles.emplace(trimmed);
                }
            }
        }
    }
    // Which needles survive the cap does not matter; the set's order keeps it reproducible.
    std::vector<std::string> kept;
    for (const std::string& needle : needles) {
        if (kept.size() == maximumNeedles) {
            break;
        }
        kept.push_back(needle);
    }
    return kept;
}

Result scanTextForNeedles(const std::filesystem::path& path, const std::vector<std::string>& needles) {
    std::optional<StreamingLineReader> reader;
    try {
        reader.emplace(path, StreamingLineReader::defaultChunkSize);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<bool> found(needles.size(), false);
    std::size_t foundCount = 0;
    const bool needleHoldsLineBreak = std::any_of(needles.begin(), needles.end(), [](const std::string& needle) {
        return needle.find('\n') != std::string::npos;
    });
    std::string block;
    bool linesLeft = true;
    bool hitLimit = false;
    while (linesLeft && !hitLimit) {
        block.clear();
        while (block.size() < textScanBlockBytes) {
            if (reader->bytesRead() >= textScanByteLimit) {
                linesLeft = false;
                break;
            }
            std::optional<std::string_view> line;
            try {
                line = reader->nextLine();
            } catch (const std::exception&) {
                line.reset();  // a read error only ends the scan early
            }
            if (!line) {
                linesLeft = false;
                break;
            }
            block.append(*line);
        }
        hitLimit = needleHoldsLineBreak || !utf8::isValid(block)
                       ? markNeedlesInLines(block, needles, found, foundCount)
                       : markNeedlesInBlock(block, needles, found, foundCount);
    }
    return resultOf(needles, found);
}

Result scanSQLiteForNeedles(const std::filesystem::path& path, const std::vector<std::string>& needles,
                            const std::vector<TableSchema>& tables) {
    const sqlite::OpenResult opened = sqlite::open(path, SQLITE_OPEN_READONLY);
    if (!opened.ok()) {
        return {};
    }
    std::vector<bool> found(needles.size(), false);
    std::size_t foundCount = 0;
    for (const TableSchema& table : tables) {
        std::string columns;
        for (const ColumnRule& rule : table.columns) {
            if (rule.isActiveScrub()) {
                columns += columns.empty() ? "" : ", ";
                columns += sqlite::quoteIdentifier(rule.columnName);
            }
        }
        if (columns.empty()) {
            continue;
        }
        const std::string sql = "SELECT " + columns + " FROM " + sqlite::quoteIdentifier(table.name) + " LIMIT " +
                                std::to_string(sqliteRowLimitPerTable) + ";";
        const sqlite::Statement statement = sqlite::prepare(opened.db.get(), sql);
        if (!statement) {
            continue;
        }
        const int columnCount = sqlite3_column_count(statement.get());
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            for (int column = 0; column < columnCount; ++column) {
                if (const std::optional<std::string> text = sqlite::columnText(statement.get(), column)) {
                    markNeedlesIn(*text, needles, found, foundCount);
                }
            }
        }
    }
    return resultOf(needles, found);
}

Result scanForResidualLeaks(const std::filesystem::path& outputPath, DumpFormat format,
                            const std::vector<TableSchema>& tables) {
    const std::vector<std::string> needles = collectNeedles(tables);
    if (needles.empty()) {
        return {};
    }
    if (format == DumpFormat::sqlite) {
        return scanSQLiteForNeedles(outputPath, needles, tables);
    }
    return scanTextForNeedles(outputPath, needles);
}

}  // namespace veilbrook::ResidualLeakScanner
