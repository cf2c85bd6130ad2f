#include "Platform/AtomicOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace veilbrook {

namespace {

namespace fs = std::filesystem;

std::error_code lastError() { return {errno, std::system_category()}; }

constexpr const char* createFailure = "cannot create file for writing";
constexpr std::size_t randomPartLength = 6;
constexpr int creationAttempts = 100;
// A database written into the partial file keeps its journal beside it under these names.
constexpr std::string_view databaseCompanionSuffixes[] = {"-journal", "-wal", "-shm"};
constexpr std::size_t longestCompanionSuffix = 8;
constexpr std::size_t maximumNameBytes = 255;

std::string randomPart() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string part;
    for (std::size_t i = 0; i < randomPartLength; ++i) part.push_back(alphabet[pick(device)]);
    return part;
}

// ".NAME.veilbrook-partial-XXXXXX" in the target's folder. A long NAME is shortened so that the
// partial name, and a database journal beside it, still fit in a file name.
fs::path partialPathFor(const fs::path& target) {
    std::string name = target.filename().native();
    const std::size_t reserved =
        1 + std::strlen(AtomicOutputFile::partialMarker) + randomPartLength + longestCompanionSuffix;
    if (name.size() + reserved > maximumNameBytes) name.resize(maximumNameBytes - reserved);
    return target.parent_path() / ("." + name + AtomicOutputFile::partialMarker + randomPart());
}

int openRetryingInterrupts(const fs::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An existing device or pipe, opened for writing where it stands; nothing for anything else.
FileDescriptor openExistingSpecialFile(const fs::path& target) {
    struct stat attributes {};
    if (::lstat(target.c_str(), &attributes) != 0 || S_ISREG(attributes.st_mode) || S_ISLNK(attributes.st_mode)) {
        return {};
    }
    if (S_ISDIR(attributes.st_mode)) {
        throw fs::filesystem_error(createFailure, target, std::make_error_code(std::errc::is_a_directory));
    }
    const int fd = openRetryingInterrupts(target, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw fs::filesystem_error(createFailure, target, lastError());
    FileDescriptor file(fd);
    // Swapped for a regular file since the look: that one is replaced like any other.
    if (::fstat(fd, &attributes) != 0 || S_ISREG(attributes.st_mode)) return {};
    return file;
}

void removeWithCompanions(const fs::path& partial) noexcept {
    ::unlink(partial.c_str());
    for (const std::string_view suffix : databaseCompanionSuffixes) {
        ::unlink((partial.native() + std::string(suffix)).c_str());
    }
}

// The partial files this process has made and not yet published or discarded.
class PartialFileRegistry {
public:
    static PartialFileRegistry& shared() {
        static PartialFileRegistry registry;
        return registry;
    }
    void add(const fs::path& partial) {
        const std::lock_guard lock(mutex_);
        paths_.insert(partial);
    }
    void remove(const fs::path& partial) noexcept {
        const std::lock_guard lock(mutex_);
        paths_.erase(partial);
    }
    void discardAll() noexcept {
        const std::lock_guard lock(mutex_);
        for (const fs::path& partial : paths_) removeWithCompanions(partial);
        paths_.clear();
    }

private:
    std::mutex mutex_;
    std::set<fs::path> paths_;
};

void syncFolder(const fs::path& folder) noexcept {
    const int fd = openRetryingInterrupts(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(std::filesystem::path target, mode_t publishedMode)
    : target_(std::move(target)), publishedMode_(publishedMode) {
    if (!target_.has_filename()) {
        throw fs::filesystem_error(createFailure, target_, std::make_error_code(std::errc::is_a_directory));
    }
    file_ = openExistingSpecialFile(target_);
    if (file_.isOpen()) {
        writesInPlace_ = true;
        writePath_ = target_;
        return;
    }
    int openError = 0;
    for (int attempt = 0; attempt < creationAttempts; ++attempt) {
        writePath_ = partialPathFor(target_);
        // Known before it exists, so that no abrupt end can miss it.
        PartialFileRegistry::shared().add(writePath_);
        const int fd = openRetryingInterrupts(writePath_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_ = FileDescriptor(fd);
            return;
        }
        openError = errno;
        PartialFileRegistry::shared().remove(writePath_);
        if (openError != EEXIST) break;
    }
    state_ = State::discarded;
    throw fs::filesystem_error(createFailure, target_, std::error_code(openError, std::system_category()));
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

void AtomicOutputFile::publish() {
    if (state_ != State::open) {
        throw fs::filesystem_error("output was already finished", target_,
                                   std::make_error_code(std::errc::bad_file_descriptor));
    }
    if (writesInPlace_) {
        file_.close();
        state_ = State::published;
        return;
    }
    // A file system without modes (a FAT stick) refuses this; the file then keeps the partial
    // file's owner-only mode, the stricter of the two.
    ::fchmod(file_.get(), publishedMode_);
    if (::fsync(file_.get()) != 0) {
        throw fs::filesystem_error("cannot sync output to disk", writePath_, lastError());
    }
    file_.close();
    if (::rename(writePath_.c_str(), target_.c_str()) != 0) {
        throw fs::filesystem_error("cannot publish output", writePath_, target_, lastError());
    }
    state_ = State::published;
    PartialFileRegistry::shared().remove(writePath_);
    // The output is complete and in place; a folder that cannot be synced changes nothing of that.
    syncFolder(target_.parent_path());
}

void AtomicOutputFile::removeJournalsOfReplacedDatabase(const std::filesystem::path& keep) noexcept {
    if (state_ != State::published || writesInPlace_) return;
    struct stat kept {};
    const bool keepExists = ::stat(keep.c_str(), &kept) == 0;
    for (const std::string_view suffix : databaseCompanionSuffixes) {
        const std::string companion = target_.native() + std::string(suffix);
        struct stat attributes {};
        if (::lstat(companion.c_str(), &attributes) != 0) continue;
        if (keepExists && attributes.st_dev == kept.st_dev && attributes.st_ino == kept.st_ino) continue;
        ::unlink(companion.c_str());
    }
}

void AtomicOutputFile::discard() noexcept {
    if (state_ != State::open) return;
    state_ = State::discarded;
    try {
        file_.close();
    } catch (...) {
        // The file goes anyway.
    }
    if (writesInPlace_) return;
    PartialFileRegistry::shared().remove(writePath_);
    removeWithCompanions(writePath_);
}

void AtomicOutputFile::discardAllPartialFiles() noexcept { PartialFileRegistry::shared().discardAll(); }

void AtomicOutputFile::writeWhole(const std::filesystem::path& target, std::string_view bytes,
                                  mode_t publishedMode) {
    AtomicOutputFile file(target, publishedMode);
    std::size_t written = 0;
    while (written < bytes.size()) {
        written += file.descriptor().writeSome(bytes.data() + written, bytes.size() - written);
    }
    file.publish();
}

mode_t AtomicOutputFile::modeForNewFile() {
    constexpr mode_t createdMode = 0666;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            return createdMode & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    // Without /proc the umask can only be read by setting it; a strict one stands in meanwhile.
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return createdMode & ~mask;
}

}  // namespace veilbrook
