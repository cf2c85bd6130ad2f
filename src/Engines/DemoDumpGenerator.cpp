/*
 * Each call to generate rewrites one demo file and hands back its path. The chosen writer first
 * asks demoDirectory for a folder that has passed ensurePrivateFolder, then takes its content from
 * DemoDumpTexts. The PostgreSQL text goes through a temporary file and a rename, while the SQLite
 * database is built by running a script at its final path, so an older copy has to go first.
 * Failures leave as exceptions, and nothing is remembered between calls.
 */
#include "Engines/DemoDumpGenerator.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "Engines/DemoDumpTexts.h"
#include "Models/VeilbrookError.h"
#include "Platform/FileDescriptor.h"
#include "Platform/SqliteHandle.h"

namespace veilbrook::DemoDumpGenerator {

namespace {

// rawValue indexes this by the enumerator's value, so the order must match DemoKind.
constexpr std::array<std::string_view, 2> demoKindKeys{"postgresEcommerce", "sqliteSaaS"};
constexpr std::string_view demoFolderName = "VeilbrookDemos";
constexpr std::string_view postgresFileName = "ecommerce_prod_pgdump.sql";
constexpr std::string_view sqliteFileName = "saas_workspace_demo.sqlite";

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, std::error_code code) {
    throw std::filesystem::filesystem_error(what, path, code);
}

// Makes `path` as a folder only this user can enter, or accepts an existing one when it is a
// real folder of this user. A symbolic link or another user's folder could hand the demo files,
// and the exports a user saves beside them, to someone else.
void ensurePrivateFolder(const std::filesystem::path& path) {
    // EEXIST says nothing about what is there or whose it is; the checks below settle that.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throwFileError("Cannot create the demo folder", path, std::error_code(errno, std::generic_category()));
    }
    struct stat info {};
    // lstat describes a link itself. With stat the link's target would be described, and the link
    // test below could not fire.
    if (::lstat(path.c_str(), &info) != 0) {
        throwFileError("Cannot read the demo folder", path, std::error_code(errno, std::generic_category()));
    }
    if (S_ISLNK(info.st_mode)) {
        throwFileError("The demo folder is a symbolic link", path,
                       std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    if (!S_ISDIR(info.st_mode)) {
        throwFileError("The demo folder is not a folder", path, std::make_error_code(std::errc::not_a_directory));
    }
    if (info.st_uid != ::geteuid()) {
        throwFileError("The demo folder belongs to another user", path,
                       std::make_error_code(std::errc::permission_denied));
    }
}

std::filesystem::path demoDirectory() {
    std::filesystem::path base;
    const char* temporaryDirectory = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; it would otherwise make the demo folder relative to the
    // working directory.
    if (temporaryDirectory != nullptr && *temporaryDirectory != '\0') {
        base = temporaryDirectory;
        std::filesystem::create_directories(base);
    } else {
        // /tmp is shared by every user; the per-user folder is what makes it private.
        base = std::filesystem::path("/tmp") / ("veilbrook-" + std::to_string(::geteuid()));
        ensurePrivateFolder(base);
    }
    const std::filesystem::path folder = base / demoFolderName;
    ensurePrivateFolder(folder);
    return folder;
}

// A temporary file in the same folder, renamed over the target once complete, so a reader
// never sees half a file.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes) {
    std::string temporaryName = target.filename().string();
    temporaryName.insert(0, 1, '.');
    // mkstemp overwrites the six X in place, so the path must be a writable string. The temporary
    // file sits beside its target because a rename is atomic only within one file system.
    temporaryName.append(".XXXXXX");
    std::string temporaryPath = (target.parent_path() / temporaryName).string();
    FileDescriptor file(::mkstemp(temporaryPath.data()));
    if (!file.isOpen()) {
        throwFileError("Cannot create a temporary file", target, std::error_code(errno, std::generic_category()));
    }
    try {
        // A write may take fewer bytes than offered, so the loop goes on from the count reached.
        std::size_t written = 0;
        while (written < bytes.size()) written += file.writeSome(bytes.data() + written, bytes.size() - written);
        file.close();
        std::filesystem::rename(temporaryPath, target);
    } catch (...) {
        // The error_code overload keeps a failed removal from throwing in place of the original
        // error.
        std::error_code ignored;
        std::filesystem::remove(temporaryPath, ignored);
        throw;
    }
}

std::filesystem::path generatePostgresEcommerceDump() {
    const std::filesystem::path path = demoDirectory() / postgresFileName;
    writeAtomically(path, DemoDumpTexts::postgresEcommerceDump());
    return path;
}

std::filesystem::path generateSQLiteSaaSDump() {
    const std::filesystem::path path = demoDirectory() / sqliteFileName;
    // symlink_status also sees a link whose target is missing, and remove deletes the link, not
    // the target. Tables left from an earlier run would make the script's CREATE TABLE statements
    // fail.
    if (std::filesystem::exists(std::filesystem::symlink_status(path))) std::filesystem::remove(path);
    sqlite::OpenResult opened = sqlite::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened.ok()) throw VeilbrookError::sqliteError("Failed to create demo SQLite database");
    if (auto failure = sqlite::exec(opened.db.get(), std::string(DemoDumpTexts::sqliteSaaSScript()))) {
        throw VeilbrookError::sqliteError(*failure);
    }
    return path;
}

}  // namespace

std::string_view rawValue(DemoKind kind) { return demoKindKeys[static_cast<std::size_t>(kind)]; }

std::optional<DemoKind> demoKindFromRawValue(std::string_view key) {
    for (const DemoKind kind : allCases<DemoKind>) {
        if (rawValue(kind) == key) return kind;
    }
    return std::nullopt;
}

// A kind other than sqliteSaaS takes the PostgreSQL branch, so a new enumerator needs its own case
// here.
std::filesystem::path generate(DemoKind kind) {
    return kind == DemoKind::sqliteSaaS ? generateSQLiteSaaSDump() : generatePostgresEcommerceDump();
}

}  // namespace veilbrook::DemoDumpGenerator
