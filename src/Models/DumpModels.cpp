/*
 * Maps the model enumerations to their keys and display texts, and implements the computed parts
 * of column rules, table schemas and scrub progress. Each enumeration has parallel string tables
 * indexed by the case's numeric value: textOf() reads them forwards, caseForKey() searches the key
 * table backwards. Reordering or adding a case therefore means changing each of its tables in
 * step. The column rule functions work on the declared type as text and on the list of JSON paths,
 * and they keep no cached results.
 */
#include "Models/DumpModels.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "Platform/Unicode.h"

namespace veilbrook {

namespace {

// The position of the key is the case: "sqlite" sits at index 2 of dumpFormatKeys, so it gives the
// DumpFormat with value 2. The match is exact and case-sensitive, and an unknown key gives
// nothing. E comes first so that callers name only the enumeration and N is deduced.
template <typename E, std::size_t N>
std::optional<E> caseForKey(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == key) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The index is not checked, so the values of E must run from 0 to N - 1 in table order.
template <typename E, std::size_t N>
std::string_view textOf(const std::array<std::string_view, N>& texts, E value) {
    return texts[static_cast<std::size_t>(value)];
}

// Tables in case order.

constexpr std::array<std::string_view, 5> dumpFormatKeys{"postgres_sql", "mysql_sql", "sqlite", "csv", "tsv"};
constexpr std::array<std::string_view, 5> dumpFormatNames{"PostgreSQL pg_dump", "MySQL mysqldump",
                                                          "SQLite Database", "CSV", "TSV"};
constexpr std::array<std::string_view, 5> dumpFormatBadges{"PG SQL", "MySQL", "SQLite", "CSV", "TSV"};
constexpr std::array<std::string_view, 5> dumpFormatSymbols{"doc.text.fill", "doc.text.fill",
                                                            "cylinder.split.1x2.fill", "tablecells.fill",
                                                            "tablecells.fill"};
// Both SQL formats share "sql", so the extension alone does not tell which format a file has.
constexpr std::array<std::string_view, 5> dumpFormatExtensions{"sql", "sql", "sqlite", "csv", "tsv"};

// "none" is a key like the others: looking it up gives PIICategory::none, which differs from the
// empty result for an unknown key.
constexpr std::array<std::string_view, 15> piiCategoryKeys{
    "email", "fullName", "firstName", "lastName", "phone",       "ipv4",       "creditCard", "ssn",
    "address", "uuid",   "date",      "jsonb",    "secretToken", "genericPII", "none"};
constexpr std::array<std::string_view, 15> piiCategoryNames{
    "Email",   "Full Name", "First Name", "Last Name", "Phone",        "IPv4", "Credit Card", "SSN",
    "Address", "UUID",      "Date / DOB", "JSONB PII", "Secret / Key", "PII",  "Clean"};

constexpr std::array<std::string_view, 4> confidenceKeys{"high", "medium", "low", "manual"};
constexpr std::array<std::string_view, 4> confidenceLabels{"High", "Med", "Low", "Manual"};

constexpr std::array<std::string_view, 16> strategyKeys{
    "deterministicEmail", "fullName", "firstName", "lastName",       "phone",          "ipv4",
    "creditCard",         "ssn",      "address",   "uuid",           "dateShift",      "jsonbPathScrub",
    "hmacHash",           "constantRedact",        "nullify",        "keepAsIs"};
// The literal is split after \xB1 because a hex escape takes in all hex digits that follow, and
// "30d" would be read as part of it. The two bytes are the UTF-8 form of the plus-minus sign.
constexpr std::array<std::string_view, 16> strategyNames{
    "Deterministic Email",       "Full Name",       "First Name",
    "Last Name",                 "Phone (Format-Preserving)", "IPv4 (RFC 5737)",
    "Credit Card (Luhn-Valid)",  "SSN (Safe 000-xx-xxxx)",    "Address",
    "UUID",                      "Date Shift (\xC2\xB1" "30d)", "JSONB Path Scrub",
    "HMAC Hash",                 "Constant / Redact",         "Nullify",
    "Keep As-Is"};

constexpr std::array<std::string_view, 5> sourceKindKeys{"copy", "insert", "mixed", "sqlite", "csv"};

// These titles double as the raw values of the presets, so rewording one also changes the key that
// scrubPresetFromRawValue() accepts.
constexpr std::array<std::string_view, 3> presetTitles{"LLM-Safe (Claude / Cursor)", "Strict GDPR / HIPAA",
                                                       "Dev Staging (FK-Safe)"};
constexpr std::array<std::string_view, 3> presetSubtitles{
    "Scrubs PII, tokens, JSONB secrets & IPs while keeping readable shapes for AI debugging",
    "Maximum redaction: nullifies or hashes all personal, financial & location fields",
    "Realistic FK-preserving fake names, emails & phones for staging environments"};
constexpr std::array<std::string_view, 3> presetSymbols{"sparkles", "lock.shield.fill", "hammer.fill"};
constexpr std::array<std::string_view, 3> presetCaseNames{"llmSafe", "strictGDPR", "devStaging"};

}  // namespace

std::string_view rawValue(DumpFormat format) { return textOf(dumpFormatKeys, format); }
std::string_view displayName(DumpFormat format) { return textOf(dumpFormatNames, format); }
std::string_view shortBadge(DumpFormat format) { return textOf(dumpFormatBadges, format); }
std::string_view iconName(DumpFormat format) { return textOf(dumpFormatSymbols, format); }
std::string_view defaultOutputExtension(DumpFormat format) { return textOf(dumpFormatExtensions, format); }
std::optional<DumpFormat> dumpFormatFromRawValue(std::string_view key) {
    return caseForKey<DumpFormat>(dumpFormatKeys, key);
}

std::string_view rawValue(PIICategory category) { return textOf(piiCategoryKeys, category); }
std::string_view displayName(PIICategory category) { return textOf(piiCategoryNames, category); }
// Every category but none counts, genericPII included.
bool isSensitive(PIICategory category) { return category != PIICategory::none; }
std::optional<PIICategory> piiCategoryFromRawValue(std::string_view key) {
    return caseForKey<PIICategory>(piiCategoryKeys, key);
}

std::string_view rawValue(DetectionConfidence confidence) { return textOf(confidenceKeys, confidence); }
std::string_view label(DetectionConfidence confidence) { return textOf(confidenceLabels, confidence); }
std::optional<DetectionConfidence> detectionConfidenceFromRawValue(std::string_view key) {
    return caseForKey<DetectionConfidence>(confidenceKeys, key);
}

std::string_view rawValue(ScrubStrategy strategy) { return textOf(strategyKeys, strategy); }
std::string_view displayName(ScrubStrategy strategy) { return textOf(strategyNames, strategy); }
bool isMutating(ScrubStrategy strategy) { return strategy != ScrubStrategy::keepAsIs; }
std::optional<ScrubStrategy> scrubStrategyFromRawValue(std::string_view key) {
    return caseForKey<ScrubStrategy>(strategyKeys, key);
}

std::string_view rawValue(TableSourceKind kind) { return textOf(sourceKindKeys, kind); }
std::optional<TableSourceKind> tableSourceKindFromRawValue(std::string_view key) {
    return caseForKey<TableSourceKind>(sourceKindKeys, key);
}

std::string_view rawValue(ScrubPreset preset) { return textOf(presetTitles, preset); }
std::string_view subtitle(ScrubPreset preset) { return textOf(presetSubtitles, preset); }
std::string_view iconName(ScrubPreset preset) { return textOf(presetSymbols, preset); }
std::string_view caseName(ScrubPreset preset) { return textOf(presetCaseNames, preset); }
std::optional<ScrubPreset> scrubPresetFromRawValue(std::string_view key) {
    return caseForKey<ScrubPreset>(presetTitles, key);
}

// Joins with ", ", which setJsonPathsText() splits and trims again. A path that itself contains a
// comma would come back as two.
std::string ColumnRule::jsonPathsText() const {
    std::string text;
    for (std::size_t i = 0; i < jsonPaths.size(); ++i) {
        if (i > 0) text += ", ";
        text += jsonPaths[i];
    }
    return text;
}

void ColumnRule::setJsonPathsText(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // The bound is <= so that text ending in a comma still gets a last, empty piece, for which
    // substr() at size() is valid. For "a, ,b" the pieces are "a", " " and "b"; the blank one is
    // dropped, and start becomes 6, past the size of 5, which ends the loop.
    while (start <= text.size()) {
        // Without a further comma find() gives npos, and min() turns that into the end of the
        // text. It also keeps comma + 1 from wrapping to 0 and restarting the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view piece = unicode::trimWhitespaceAndNewlines(text.substr(start, comma - start));
        if (!piece.empty()) paths.emplace_back(piece);
        start = comma + 1;
    }
    // The new list is built aside and replaces the old one only here, so the old paths stay intact
    // while the text is read.
    jsonPaths = std::move(paths);
}

namespace {

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    // Taking unsigned char matters: std::tolower is undefined for the negative values that bytes
    // above 127 have where char is signed.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

}  // namespace

// Asked for every ruled cell, so it reads the type in place.
bool ColumnRule::hasArrayType() const {
    std::string_view type = declaredType;
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
    // Covers the bracket forms, such as "text[]" and "integer[3]".
    if (type.ends_with(']')) return true;
    constexpr std::string_view arrayWord = " array";
    // Without this check the unsigned subtraction below would wrap for a short type, and substr()
    // would throw.
    if (type.size() < arrayWord.size()) return false;
    const std::string_view tail = type.substr(type.size() - arrayWord.size());
    // Only the type's side is lowered, since arrayWord is already lower case. The leading space in
    // that word makes "integer ARRAY" match but not "myarray".
    return std::equal(tail.begin(), tail.end(), arrayWord.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// The words are SQLite's text affinity rule (CHAR, CLOB, TEXT), which also covers PostgreSQL's
// `character varying`/`text`/`citext` and MySQL's `varchar`/`tinytext`/`longtext`; MySQL's
// ENUM and SET take any text they list, which a constant is not.
bool ColumnRule::hasTextType() const {
    // Arrays are ruled out first because "text[]" would otherwise match the word "text" below.
    if (hasArrayType()) return false;
    const std::string type = asciiLowercased(declaredType);
    // A column with no declared type, or a blank one, is treated as text.
    if (unicode::trimWhitespaceAndNewlines(type).empty()) return true;
    for (const std::string_view word : {"char", "clob", "text"}) {
        // A match anywhere is enough: "VARCHAR(255)" is lowered and contains "char", while
        // "integer" contains none of the three words.
        if (type.find(word) != std::string::npos) return true;
    }
    return false;
}

std::int64_t TableSchema::activeScrubColumnCount() const {
    return std::count_if(columns.begin(), columns.end(), [](const ColumnRule& rule) { return rule.isActiveScrub(); });
}

// Looks at the detected category alone, so a column counts whatever strategy its rule has.
std::int64_t TableSchema::detectedPIIColumnCount() const {
    return std::count_if(columns.begin(), columns.end(),
                         [](const ColumnRule& rule) { return rule.detectedCategory != PIICategory::none; });
}

double ScrubProgress::fractionCompleted() const {
    // A total that is zero or negative reports no progress, which also avoids dividing by zero.
    if (totalBytes <= 0) return 0;
    const double fraction = static_cast<double>(bytesProcessed) / static_cast<double>(totalBytes);
    // The count may overshoot the total: 150 of 100 bytes gives 1.0 rather than 1.5, while 30 of
    // 120 gives 0.25.
    return std::clamp(fraction, 0.0, 1.0);
}

}  // namespace veilbrook
