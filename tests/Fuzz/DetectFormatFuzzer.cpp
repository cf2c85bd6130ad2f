// Format detection over any file start and a choice of file names.
//
// Options byte: the file's extension (see `extensions`). The payload is the file's contents,
// written to a private folder on /dev/shm (or the temporary folder) under that name.
//
// Property: the result is the one an independent reading of the rules gives: a SQLite name, then
// the SQLite header, then a csv or tsv name, then the PostgreSQL markers, then the MySQL markers
// and a backquoted INSERT, all searched in the first 16,384 bytes, lowercased; then, for files
// not named .sql or .dump, the delimiter detection; else MySQL for a backquote without
// "FROM stdin", PostgreSQL otherwise. Detection never throws for a readable file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Engines/CSVStreamEngine.h"
#include "Engines/VeilbrookCoordinator.h"
#include "FuzzSupport.h"
#include "Platform/Utf8.h"

namespace {

using namespace veilbrook;

constexpr std::string_view extensions[] = {".sql", ".dump", ".csv", ".tsv", ".txt", ".db", ".sqlite", ".sqlite3",
                                           ".SQL", ".Csv", "",      ".gz",  ".TSV", ".DB", ".Dump", ".sql.gz"};

const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::filesystem::path made = base / ("veilbrook-fuzz-detect-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    return path;
}

// Removes the folder when the fuzzer exits normally.
struct FolderCleanup {
    ~FolderCleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }
} cleanup;

std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Full Unicode lowercasing turns the Kelvin sign into a plain k; it is the only character
    // outside ASCII that lowercases into a letter of a marker without a combining mark.
    for (std::size_t at = text.find("\xE2\x84\xAA"); at != std::string::npos; at = text.find("\xE2\x84\xAA", at)) {
        text.replace(at, 3, "k");
    }
    return text;
}

bool contains(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

DumpFormat expectedFormat(std::string_view extension, std::string_view contents, const std::filesystem::path& path) {
    std::string ext = asciiLowercased(std::string(extension.empty() ? extension : extension.substr(1)));
    if (const std::size_t dot = ext.rfind('.'); dot != std::string::npos) ext.erase(0, dot + 1);
    if (ext == "sqlite" || ext == "sqlite3" || ext == "db") return DumpFormat::sqlite;
    const std::string_view sample = contents.substr(0, 16384);
    if (sample.size() >= 16 && sample.substr(0, 16) == std::string_view("SQLite format 3\0", 16)) {
        return DumpFormat::sqlite;
    }
    if (ext == "tsv") return DumpFormat::tsv;
    if (ext == "csv") return DumpFormat::csv;
    const std::string decoded = utf8::sanitized(sample);
    const std::string lowered = asciiLowercased(decoded);
    if (contains(lowered, "postgresql database dump") || contains(lowered, "from stdin;") ||
        contains(lowered, "pg_catalog.set_config") || (contains(lowered, "copy ") && contains(lowered, "from stdin"))) {
        return DumpFormat::postgresSQL;
    }
    if (contains(lowered, "mysqldump") || contains(lowered, "mysql dump") || contains(lowered, "lock tables `") ||
        (contains(lowered, "create table `") && contains(lowered, "engine=")) || contains(lowered, "insert into `")) {
        return DumpFormat::mysqlSQL;
    }
    if (ext != "sql" && ext != "dump") {
        return CSVStreamEngine::detectDelimiterAndBOM(path).delimiter == '\t' ? DumpFormat::tsv : DumpFormat::csv;
    }
    if (contains(decoded, "`") && !contains(decoded, "FROM stdin")) return DumpFormat::mysqlSQL;
    return DumpFormat::postgresSQL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const std::string_view extension = extensions[input.options % std::size(extensions)];
    const std::filesystem::path path = folder() / ("sample" + std::string(extension));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(input.payload.data(), static_cast<std::streamsize>(input.payload.size()));
    }
    const DumpFormat detected = VeilbrookCoordinator::detectFormat(path);
    const DumpFormat expected = expectedFormat(extension, input.payload, path);
    fuzz::check(detected == expected, "the detected format follows the rules",
                std::string("name sample") + std::string(extension) + ": detected " + std::string(rawValue(detected)) +
                    ", expected " + std::string(rawValue(expected)));
    std::filesystem::remove(path);
    return 0;
}
