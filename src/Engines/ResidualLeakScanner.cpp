#include "Engines/ResidualLeakScanner.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>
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

// Where a needle first occurs in the file: the match (or, in a line read decoded, the line's
// start) and the end of its line.
struct FirstHit {
    std::int64_t position = 0;
    std::int64_t lineEnd = 0;
};

// The first hits of the needles `needles[first], needles[first + stride], …` in the lines that
// start before the scan's byte limit, and where the lines read end (earlier than the limit only
// when a read fails, which ends the scan there).
struct NeedleScan {
    std::vector<std::optional<FirstHit>> hits;  // by needle, for the needles scanned
    std::int64_t linesEnd = 0;
};

std::int64_t lineEndAfter(std::string_view block, std::size_t position, std::int64_t blockStart) {
    const std::size_t lineFeed = block.find('\n', position);
    return blockStart + static_cast<std::int64_t>(lineFeed == std::string_view::npos ? block.size() : lineFeed + 1);
}

NeedleScan scanForFirstHits(const std::filesystem::path& path, const std::vector<std::string>& needles,
                            std::size_t first, std::size_t stride) {
    NeedleScan scan;
    scan.hits.resize(needles.size());
    std::optional<StreamingLineReader> reader;
    try {
        reader.emplace(path, StreamingLineReader::defaultChunkSize);
    } catch (const std::exception&) {
        return scan;
    }
    std::string block;
    bool linesLeft = true;
    while (linesLeft) {
        const std::int64_t blockStart = reader->bytesRead();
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
        const bool decodeLines = !utf8::isValid(block);
        for (std::size_t i = first; i < needles.size(); i += stride) {
            const std::string& needle = needles[i];
            if (scan.hits[i]) continue;
            if (decodeLines || needle.find('\n') != std::string::npos) {
                for (std::size_t lineStart = 0; lineStart < block.size();) {
                    const std::int64_t lineEnd = lineEndAfter(block, lineStart, blockStart);
                    const std::size_t length = static_cast<std::size_t>(lineEnd - blockStart) - lineStart;
                    const utf8::ValidText text(std::string_view(block).substr(lineStart, length));
                    if (occursIn(text.view(), needle)) {
                        scan.hits[i] = FirstHit{blockStart + static_cast<std::int64_t>(lineStart), lineEnd};
                        break;
                    }
                    lineStart += length;
                }
            } else if (const void* at = ::memmem(block.data(), block.size(), needle.data(), needle.size())) {
                const auto position = static_cast<std::size_t>(static_cast<const char*>(at) - block.data());
                scan.hits[i] = FirstHit{blockStart + static_cast<std::int64_t>(position),
                                        lineEndAfter(block, position, blockStart)};
            }
        }
    }
    scan.linesEnd = reader->bytesRead();
    return scan;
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

Result scanTextForNeedles(const std::filesystem::path& path, const std::vector<std::string>& needles,
                          std::size_t threads) {
    // Each thread reads the file for its share of the needles; the file is the scrub's fresh
    // output, in the page cache, so reading it again costs far less than searching it.
    const std::size_t scanners = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(needles.size(), 1));
    std::vector<NeedleScan> scans(scanners);
    {
        std::vector<std::jthread> started;
        for (std::size_t t = 1; t < scanners; ++t) {
            started.emplace_back([&, t] { scans[t] = scanForFirstHits(path, needles, t, scanners); });
        }
        scans[0] = scanForFirstHits(path, needles, 0, scanners);
    }
    // As a search line by line finds them: in input order, ending with the line of the tenth hit;
    // a read that failed ends the scan where the first failure did.
    std::int64_t linesEnd = scans[0].linesEnd;
    for (const NeedleScan& scan : scans) linesEnd = std::min(linesEnd, scan.linesEnd);
    std::vector<std::pair<FirstHit, std::size_t>> hits;
    for (std::size_t i = 0; i < needles.size(); ++i) {
        const std::optional<FirstHit>& hit = scans[i % scanners].hits[i];
        if (hit && hit->lineEnd <= linesEnd) hits.emplace_back(*hit, i);
    }
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.position, a.second) < std::pair(b.first.position, b.second);
    });
    std::vector<bool> found(needles.size(), false);
    std::size_t foundCount = 0;
    std::int64_t stopLineEnd = std::numeric_limits<std::int64_t>::max();
    for (const auto& [hit, needle] : hits) {
        if (hit.position >= stopLineEnd) break;
        found[needle] = true;
        if (++foundCount == textScanHitLimit) stopLineEnd = hit.lineEnd;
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
                            const std::vector<TableSchema>& tables, std::size_t threads) {
    const std::vector<std::string> needles = collectNeedles(tables);
    if (needles.empty()) {
        return {};
    }
    if (format == DumpFormat::sqlite) {
        return scanSQLiteForNeedles(outputPath, needles, tables);
    }
    return scanTextForNeedles(outputPath, needles, threads);
}

}  // namespace veilbrook::ResidualLeakScanner
