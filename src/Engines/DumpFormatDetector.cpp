/*
 * Settles a dump's format from the cheapest evidence first: the lowercased extension, then one
 * sample of the file's start, then CSVStreamEngine's delimiter detection, which is given the path
 * and not the sample. detectFormat runs these stages in turn, and formatFromSample returns an
 * empty optional to pass the decision to the last one. The functions share no state; the order of
 * the tests carries the logic, since one file can satisfy several of them.
 */
#include "Engines/DumpFormatDetector.h"

#include <optional>
#include <string_view>

#include "Engines/CSVStreamEngine.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook::DumpFormatDetector {

namespace {

// "SQLite format 3" and its terminating zero byte.
constexpr std::string_view sqliteHeader{"SQLite format 3\0", 16};

std::string lowercasedExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    // File names need not be valid UTF-8, so the bytes are sanitized before lowercasing:
    // "Dump.SQL" gives "sql". A name that is only ".csv" has no extension and gives "".
    return unicode::lowercased(utf8::sanitized(extension));
}

bool contains(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

bool isPostgresText(std::string_view lowered) {
    return contains(lowered, "postgresql database dump") || contains(lowered, "from stdin;") ||
           contains(lowered, "pg_catalog.set_config") ||
           (contains(lowered, "copy ") && contains(lowered, "from stdin"));
}

bool isMySQLText(std::string_view lowered) {
    return contains(lowered, "mysqldump") || contains(lowered, "mysql dump") || contains(lowered, "lock tables `") ||
           (contains(lowered, "create table `") && contains(lowered, "engine="));
}

// Every test after the SQLite extension, up to the one that needs the delimiter detection;
// absent when that detection has to decide.
std::optional<DumpFormat> formatFromSample(std::string_view extension, std::string_view sample) {
    // substr stops at the sample's end, so a file shorter than 16 bytes just compares unequal. A
    // database named "x.csv" is still recognised here.
    if (sample.substr(0, sqliteHeader.size()) == sqliteHeader) {
        return DumpFormat::sqlite;
    }
    if (extension == "tsv") {
        return DumpFormat::tsv;
    }
    if (extension == "csv") {
        return DumpFormat::csv;
    }

    const std::string decoded = utf8::sanitized(sample);
    const std::string lowered = unicode::lowercased(decoded);
    if (isPostgresText(lowered)) {
        return DumpFormat::postgresSQL;
    }
    if (isMySQLText(lowered) || contains(lowered, "insert into `")) {
        return DumpFormat::mysqlSQL;
    }
    if (extension != "sql" && extension != "dump") {
        return std::nullopt;
    }
    // Searches the text in its original case, unlike the marker tests above.
    if (contains(decoded, "`") && !contains(decoded, "FROM stdin")) {
        return DumpFormat::mysqlSQL;
    }
    // A .sql or .dump file without any marker, even an empty one, ends here.
    return DumpFormat::postgresSQL;
}

}  // namespace

std::string readSample(const std::filesystem::path& path) {
    FileDescriptor file = FileDescriptor::openForReading(path);
    std::string sample(sampleSize, '\0');
    std::size_t filled = 0;
    while (filled < sampleSize) {
        const std::size_t count = file.readSome(sample.data() + filled, sampleSize - filled);
        if (count == 0) {
            break;
        }
        filled += count;
    }
    // Drops the unread zero filler, which sampleLooksBinary would otherwise find in every file
    // shorter than the sample.
    sample.resize(filled);
    return sample;
}

bool sampleLooksBinary(std::string_view sample) noexcept { return sample.find('\0') != std::string_view::npos; }

DumpFormat detectFormat(const std::filesystem::path& path) {
    const std::string extension = lowercasedExtension(path);
    // A database is recognised by its name alone, without reading it.
    if (extension == "sqlite" || extension == "sqlite3" || extension == "db") {
        return DumpFormat::sqlite;
    }
    const std::string sample = readSample(path);
    if (const std::optional<DumpFormat> format = formatFromSample(extension, sample)) {
        return *format;
    }
    return CSVStreamEngine::detectDelimiterAndBOM(path).delimiter == '\t' ? DumpFormat::tsv : DumpFormat::csv;
}

}  // namespace veilbrook::DumpFormatDetector
