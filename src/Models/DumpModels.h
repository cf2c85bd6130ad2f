#pragma once

// The shared vocabulary of the workbench: formats, categories, strategies, presets,
// and the plain value records that engines, detector and workbench exchange.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/CaseList.h"
#include "Models/VeilbrookError.h"
#include "Platform/ByteUnits.h"

namespace veilbrook {

// MARK: DumpFormat

enum class DumpFormat { postgresSQL, mysqlSQL, sqlite, csv, tsv };

template <>
struct CaseList<DumpFormat> {
    static constexpr std::array values{DumpFormat::postgresSQL, DumpFormat::mysqlSQL, DumpFormat::sqlite,
                                       DumpFormat::csv, DumpFormat::tsv};
};

std::string_view rawValue(DumpFormat format);
std::string_view displayName(DumpFormat format);
std::string_view shortBadge(DumpFormat format);
std::string_view iconName(DumpFormat format);
std::string_view defaultOutputExtension(DumpFormat format);
std::optional<DumpFormat> dumpFormatFromRawValue(std::string_view key);

// MARK: PIICategory

enum class PIICategory {
    email, fullName, firstName, lastName, phone, ipv4, creditCard, ssn,
    address, uuid, date, jsonb, secretToken, genericPII, none
};

template <>
struct CaseList<PIICategory> {
    static constexpr std::array values{
        PIICategory::email,   PIICategory::fullName,   PIICategory::firstName,  PIICategory::lastName,
        PIICategory::phone,   PIICategory::ipv4,       PIICategory::creditCard, PIICategory::ssn,
        PIICategory::address, PIICategory::uuid,       PIICategory::date,       PIICategory::jsonb,
        PIICategory::secretToken, PIICategory::genericPII, PIICategory::none};
};

std::string_view rawValue(PIICategory category);
std::string_view displayName(PIICategory category);
bool isSensitive(PIICategory category);
std::optional<PIICategory> piiCategoryFromRawValue(std::string_view key);

// MARK: DetectionConfidence

enum class DetectionConfidence { high, medium, low, manual };

std::string_view rawValue(DetectionConfidence confidence);
std::string_view label(DetectionConfidence confidence);
std::optional<DetectionConfidence> detectionConfidenceFromRawValue(std::string_view key);

// MARK: ScrubStrategy

enum class ScrubStrategy {
    deterministicEmail, fullName, firstName, lastName, phone, ipv4, creditCard, ssn,
    address, uuid, dateShift, jsonbPathScrub, hmacHash, constantRedact, nullify, keepAsIs
};

template <>
struct CaseList<ScrubStrategy> {
    static constexpr std::array values{
        ScrubStrategy::deterministicEmail, ScrubStrategy::fullName,       ScrubStrategy::firstName,
        ScrubStrategy::lastName,           ScrubStrategy::phone,          ScrubStrategy::ipv4,
        ScrubStrategy::creditCard,         ScrubStrategy::ssn,            ScrubStrategy::address,
        ScrubStrategy::uuid,               ScrubStrategy::dateShift,      ScrubStrategy::jsonbPathScrub,
        ScrubStrategy::hmacHash,           ScrubStrategy::constantRedact, ScrubStrategy::nullify,
        ScrubStrategy::keepAsIs};
};

std::string_view rawValue(ScrubStrategy strategy);
inline std::string_view id(ScrubStrategy strategy) { return rawValue(strategy); }
std::string_view displayName(ScrubStrategy strategy);
bool isMutating(ScrubStrategy strategy);
std::optional<ScrubStrategy> scrubStrategyFromRawValue(std::string_view key);

// MARK: TableSourceKind

enum class TableSourceKind { copy, insert, mixed, sqlite, csv };

std::string_view rawValue(TableSourceKind kind);
std::optional<TableSourceKind> tableSourceKindFromRawValue(std::string_view key);

// MARK: ScrubPreset

enum class ScrubPreset { llmSafe, strictGDPR, devStaging };

template <>
struct CaseList<ScrubPreset> {
    static constexpr std::array values{ScrubPreset::llmSafe, ScrubPreset::strictGDPR, ScrubPreset::devStaging};
};

// The identity and string key of a preset is its shown title.
std::string_view rawValue(ScrubPreset preset);
inline std::string_view id(ScrubPreset preset) { return rawValue(preset); }
std::string_view subtitle(ScrubPreset preset);
std::string_view iconName(ScrubPreset preset);
std::optional<ScrubPreset> scrubPresetFromRawValue(std::string_view key);
// Case names ("llmSafe", …), for command lines and scripts.
std::string_view caseName(ScrubPreset preset);

// MARK: Records

using OptionalText = std::optional<std::string>;
using SampleRow = std::vector<OptionalText>;

struct ColumnRule {
    std::string columnName;
    PIICategory detectedCategory = PIICategory::none;
    DetectionConfidence confidence = DetectionConfidence::manual;
    ScrubStrategy strategy = ScrubStrategy::keepAsIs;
    std::vector<std::string> jsonPaths;
    bool preserveNull = true;
    bool isEnabled = false;
    std::vector<std::string> sampleValues;
    // From the dump's own schema, when it has one: the declared type as written (`text[]`,
    // `varchar(255)`, SQLite's declared type) and whether the column refuses NULL.
    std::string declaredType;
    bool isNotNull = false;

    // The rule takes part in the scrub.
    bool isActiveScrub() const { return isEnabled && strategy != ScrubStrategy::keepAsIs; }
    // Editing view of `jsonPaths`: joined with ", " on reading; split at "," and trimmed on writing.
    std::string jsonPathsText() const;
    void setJsonPathsText(std::string_view text);
    // The declared type is an array (`text[]`, `integer ARRAY`): fakes apply to each element.
    bool hasArrayType() const;
    // The declared type stores text (or is unknown), so a constant text fits it.
    bool hasTextType() const;

    bool operator==(const ColumnRule&) const = default;
};

struct TableSchema {
    std::string name;
    std::vector<ColumnRule> columns;
    std::vector<SampleRow> sampleRows;
    std::int64_t estimatedRowCount = 0;
    TableSourceKind sourceKind = TableSourceKind::insert;

    std::int64_t activeScrubColumnCount() const;
    std::int64_t detectedPIIColumnCount() const;

    bool operator==(const TableSchema&) const = default;
};

struct DumpInspectionResult {
    std::filesystem::path filePath;
    DumpFormat format = DumpFormat::postgresSQL;
    std::int64_t fileSizeBytes = 0;
    std::vector<TableSchema> tables;
    std::optional<char> csvDelimiter;
    bool csvHasBOM = false;
    double scanDurationSeconds = 0;

    bool operator==(const DumpInspectionResult&) const = default;
};

struct ScrubProgress {
    std::int64_t bytesProcessed = 0;
    std::int64_t totalBytes = 0;
    std::int64_t rowsProcessed = 0;
    double throughputMBPerSec = 0;
    std::string currentTable;

    // bytesProcessed / totalBytes clamped to 0…1; 0 when the total is not positive.
    double fractionCompleted() const;

    bool operator==(const ScrubProgress&) const = default;
};

struct ScrubAuditSummary {
    std::filesystem::path inputPath;
    std::filesystem::path outputPath;
    DumpFormat format = DumpFormat::postgresSQL;
    std::int64_t inputBytes = 0;
    std::int64_t outputBytes = 0;
    std::int64_t rowsProcessed = 0;
    std::int64_t cellsScrubbed = 0;
    double durationSeconds = 0;
    double throughputMBPerSec = 0;
    double peakMemoryMB = 0;
    std::int64_t residualLeaksFound = 0;
    std::vector<std::string> residualLeakSamples;
    std::chrono::system_clock::time_point completedAt;

    bool operator==(const ScrubAuditSummary&) const = default;
};

}  // namespace veilbrook
