/*
 * Turns the column rules of inspected tables into a recipe, writes a recipe as JSON text and reads
 * such text back. Reading goes from the outside in: fromJSON checks the top level, hands each
 * entry of the tables array to decodeTable, and that hands each column to decodeColumn. A context
 * text travels down with these calls so that an error can say where it arose. The first problem
 * ends the read with an exception, so a half-filled recipe never gets out. The creation date
 * passes through formatISO8601 and parseISO8601, which work in whole seconds.
 */
#include "Models/ScrubRecipe.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "Platform/AtomicOutputFile.h"

namespace veilbrook {

using nlohmann::json;

namespace {

// Reading helpers: each names the key it failed on, so the user learns what to fix.

const json& requireKey(const json& object, std::string_view key, std::string_view context) {
    const auto it = object.find(key);
    if (it == object.end()) {
        // `context` is either empty or starts with a space, as in " in table 2", because it is
        // appended without a separator.
        throw RecipeDecodingError("The key \"" + std::string(key) + "\" is missing" + std::string(context) + ".");
    }
    // The reference points into `object`, so the parsed document must outlive every use of it.
    return *it;
}

// Being [[noreturn]] lets the helpers below read the value right after the check, and lets
// requireInteger end without a return.
[[noreturn]] void wrongType(std::string_view key, std::string_view expected, std::string_view context) {
    throw RecipeDecodingError("The value of \"" + std::string(key) + "\"" + std::string(context) + " is not " +
                              std::string(expected) + ".");
}

std::string requireString(const json& object, std::string_view key, std::string_view context) {
    const json& value = requireKey(object, key, context);
    if (!value.is_string()) wrongType(key, "a text", context);
    return value.get<std::string>();
}

bool requireBool(const json& object, std::string_view key, std::string_view context) {
    const json& value = requireKey(object, key, context);
    if (!value.is_boolean()) wrongType(key, "true or false", context);
    return value.get<bool>();
}

const json& requireArray(const json& object, std::string_view key, std::string_view context) {
    const json& value = requireKey(object, key, context);
    if (!value.is_array()) wrongType(key, "an array", context);
    return value;
}

// Accepts a number by its value, not its spelling: 1 and 1.0 both give 1, while 1.5 is refused.
std::int64_t requireInteger(const json& object, std::string_view key, std::string_view context) {
    const json& value = requireKey(object, key, context);
    if (value.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so 9223372036854775808 arrives here
        // intact and would turn negative in the signed conversion below.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            wrongType(key, "a whole number", context);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range test comes first: converting a number beyond it is undefined.
        if (number >= -9.2e18 && number <= 9.2e18 &&
            number == static_cast<double>(static_cast<std::int64_t>(number))) {
            // The round trip through an integer has shown that there is no fraction: 1.5 becomes
            // 1, which differs from 1.5, and falls through to the error.
            return static_cast<std::int64_t>(number);
        }
    }
    wrongType(key, "a whole number", context);
}

const json& requireObject(const json& value, std::string_view context) {
    if (!value.is_object()) {
        throw RecipeDecodingError("Expected an object" + std::string(context) + ".");
    }
    return value;
}

// Every key of a column is required, even where ColumnSpec has a default, so a missing "isEnabled"
// is an error and not a silently disabled rule.
ScrubRecipe::ColumnSpec decodeColumn(const json& value, const std::string& context) {
    requireObject(value, context);
    ScrubRecipe::ColumnSpec column;
    column.columnName = requireString(value, "columnName", context);
    const std::string strategyKey = requireString(value, "strategy", context);
    const auto strategy = scrubStrategyFromRawValue(strategyKey);
    // An unknown strategy fails the whole read; falling back to the default, keepAsIs, would leave
    // the column unscrubbed without notice.
    if (!strategy) {
        throw RecipeDecodingError("Unknown strategy \"" + strategyKey + "\"" + context + ".");
    }
    column.strategy = *strategy;
    for (const json& path : requireArray(value, "jsonPaths", context)) {
        if (!path.is_string()) wrongType("jsonPaths", "an array of texts", context);
        column.jsonPaths.push_back(path.get<std::string>());
    }
    column.preserveNull = requireBool(value, "preserveNull", context);
    column.isEnabled = requireBool(value, "isEnabled", context);
    return column;
}

ScrubRecipe::TableSpec decodeTable(const json& value, std::size_t index) {
    // Positions are counted from 1 for the reader of the message. The table's name cannot be used
    // yet, since it may be the very thing that is missing; the column contexts below do use it.
    const std::string context = " in table " + std::to_string(index + 1);
    requireObject(value, context);
    ScrubRecipe::TableSpec table;
    table.tableName = requireString(value, "tableName", context);
    const json& columns = requireArray(value, "columns", context);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        table.columns.push_back(decodeColumn(
            columns[i], " in column " + std::to_string(i + 1) + " of table \"" + table.tableName + "\""));
    }
    return table;
}

// Slashes are escaped in recipe files; JSON texts are the only place a "/" can stand.
std::string escapeSlashes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        // A path such as a/b becomes a\/b, which a JSON parser reads back as a/b, so fromJSON
        // needs no step to undo this.
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

// Reads exactly `count` digits, with no sign or space allowed: "07" gives 7, "+7" fails. After a
// failure `value` may hold a partial number and must not be used.
bool parseDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

ScrubRecipe ScrubRecipe::make(DumpFormat format, std::optional<std::string> salt,
                              const std::vector<TableSchema>& tables) {
    ScrubRecipe recipe;
    recipe.format = format;
    recipe.salt = std::move(salt);
    // The file stores whole seconds, so cutting the fraction here lets a recipe equal itself after
    // being written and read.
    recipe.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    recipe.tables.reserve(tables.size());
    for (const TableSchema& table : tables) {
        TableSpec spec{.tableName = table.name};
        spec.columns.reserve(table.columns.size());
        for (const ColumnRule& rule : table.columns) {
            // Disabled rules are copied too. The sample values and the detection results of the
            // rule stay behind, so no cell contents from the dump reach the recipe through them.
            spec.columns.push_back({.columnName = rule.columnName,
                                    .strategy = rule.strategy,
                                    .jsonPaths = rule.jsonPaths,
                                    .preserveNull = rule.preserveNull,
                                    .isEnabled = rule.isEnabled});
        }
        recipe.tables.push_back(std::move(spec));
    }
    return recipe;
}

std::string ScrubRecipe::toJSON() const {
    // nlohmann::json keeps object keys in a std::map, so every level comes out sorted.
    json root = json::object();
    root["version"] = version;
    root["format"] = std::string(rawValue(format));
    // Without a salt the key is left out altogether; fromJSON takes a missing key and a null alike
    // as no salt.
    if (salt) root["salt"] = *salt;
    root["createdAt"] = formatISO8601(createdAt);
    json tableArray = json::array();
    for (const TableSpec& table : tables) {
        json columnArray = json::array();
        for (const ColumnSpec& column : table.columns) {
            // A braced list whose entries are all pairs starting with a text becomes a JSON
            // object; an entry of another shape would turn the whole list into an array.
            columnArray.push_back({{"columnName", column.columnName},
                                   {"strategy", std::string(rawValue(column.strategy))},
                                   {"jsonPaths", column.jsonPaths},
                                   {"preserveNull", column.preserveNull},
                                   {"isEnabled", column.isEnabled}});
        }
        tableArray.push_back({{"tableName", table.tableName}, {"columns", std::move(columnArray)}});
    }
    root["tables"] = std::move(tableArray);
    // Non-ASCII text is written as plain UTF-8. Bytes that are not valid UTF-8 are replaced by
    // U+FFFD, where the library's default would throw; a name holding such bytes therefore reads
    // back changed.
    return escapeSlashes(root.dump(2, ' ', false, json::error_handler_t::replace));
}

void ScrubRecipe::writeToFile(const std::filesystem::path& path) const {
    // The partial file is created with this same mode, so the salt is not open to other users
    // while the text is being written either.
    constexpr mode_t ownerReadWrite = 0600;
    AtomicOutputFile::writeWhole(path, toJSON(), ownerReadWrite);
}

ScrubRecipe ScrubRecipe::fromJSON(std::string_view text) {
    // The last argument turns parser exceptions off: bad syntax yields a discarded value, which is
    // then reported as a RecipeDecodingError like the other problems.
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) {
        throw RecipeDecodingError("The data is not valid JSON.");
    }
    requireObject(root, " at the top level");
    constexpr std::string_view top = "";

    ScrubRecipe recipe;
    recipe.version = requireInteger(root, "version", top);
    const std::string formatKey = requireString(root, "format", top);
    const auto format = dumpFormatFromRawValue(formatKey);
    if (!format) {
        throw RecipeDecodingError("Unknown format \"" + formatKey + "\".");
    }
    recipe.format = *format;
    if (const auto it = root.find("salt"); it != root.end() && !it->is_null()) {
        if (!it->is_string()) wrongType("salt", "a text", top);
        recipe.salt = it->get<std::string>();
    }
    const std::string created = requireString(root, "createdAt", top);
    const auto createdAt = parseISO8601(created);
    if (!createdAt) {
        throw RecipeDecodingError("The date \"" + created + "\" is not in ISO 8601 format.");
    }
    recipe.createdAt = *createdAt;
    const json& tables = requireArray(root, "tables", top);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        recipe.tables.push_back(decodeTable(tables[i], i));
    }
    return recipe;
}

std::string formatISO8601(std::chrono::sys_seconds time) {
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one second
    // before the epoch gives 1969-12-31 and 23:59:59.
    const auto days = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss clock{time - days};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<std::chrono::sys_seconds> parseISO8601(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS followed by Z, ±HH:MM or ±HHMM, and nothing else.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Nineteen characters of date and time plus at least one for the zone make 20. The length test
    // must stay first, as the fixed positions after it are read unchecked.
    if (text.size() < 20 || !parseDigits(text, 0, 4, year) || text[4] != '-' || !parseDigits(text, 5, 2, month) ||
        text[7] != '-' || !parseDigits(text, 8, 2, day) || text[10] != 'T' || !parseDigits(text, 11, 2, hour) ||
        text[13] != ':' || !parseDigits(text, 14, 2, minute) || text[16] != ':' ||
        !parseDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    std::chrono::seconds offset{0};
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        int offsetHours = 0, offsetMinutes = 0;
        // "+05:30" has its minutes at position 4, "+0530" at position 3. Hours alone, as in "+05",
        // match neither form, and a fraction such as ".5Z" fails the sign test.
        const bool colon = zone.size() == 6 && zone[3] == ':';
        const bool compact = zone.size() == 5;
        if ((zone.empty() || (zone[0] != '+' && zone[0] != '-')) || !(colon || compact) ||
            !parseDigits(zone, 1, 2, offsetHours) || !parseDigits(zone, colon ? 4 : 3, 2, offsetMinutes) ||
            offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offset = std::chrono::hours(offsetHours) + std::chrono::minutes(offsetMinutes);
        if (zone[0] == '-') offset = -offset;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // The digits alone would let through 2025-02-29 or month 13, which ok() rejects. A leap second
    // written as 60 is refused as well.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The offset says how far local time is ahead of UTC, so it is subtracted: 12:00:00+02:00
    // becomes 10:00:00 UTC.
    const std::chrono::sys_seconds time = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                                          std::chrono::minutes(minute) + std::chrono::seconds(second) - offset;
    // An offset can carry the first or last day of the four-digit years into a year that the
    // UTC form written back cannot hold.
    const std::chrono::year utcYear = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(time)).year();
    // For example, 9999-12-31T23:30:00-01:00 is half past midnight in year 10000 and is refused.
    if (utcYear < std::chrono::year(0) || utcYear > std::chrono::year(9999)) return std::nullopt;
    return time;
}

}  // namespace veilbrook
