#pragma once

// An output file that appears under its name only once it is complete. The bytes go to a new
// partial file beside the target (".NAME.veilbrook-partial-XXXXXX", created exclusively, never
// through a link, readable by the owner only); publish() syncs it and renames it over the
// target, which is the only moment the target changes. Released without publish(), the partial
// file is removed, so a failed or cancelled run leaves the target as it was. A run killed
// outright leaves at most the partial file, whose name says what it is.
//
// A target that already exists as a device or pipe (/dev/null, a FIFO) cannot be replaced by
// a rename; it is written in place instead.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "Platform/FileDescriptor.h"

namespace veilbrook {

class AtomicOutputFile {
public:
    // What marks a file as an unfinished output; the partial file's name holds it.
    static constexpr const char* partialMarker = ".veilbrook-partial-";

    // Creates the partial file. `publishedMode` is the target's mode after publish().
    // Throws std::filesystem::filesystem_error naming the target when it cannot be created.
    explicit AtomicOutputFile(std::filesystem::path target, mode_t publishedMode = modeForNewFile());
    ~AtomicOutputFile();

    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    const std::filesystem::path& target() const noexcept { return target_; }
    // Where the bytes go until publish(): the partial file, or the device or pipe itself.
    const std::filesystem::path& writePath() const noexcept { return writePath_; }
    // Open for writing until publish() or discard().
    FileDescriptor& descriptor() noexcept { return file_; }

    // Sets the mode, syncs the file to the disk, renames it over the target and syncs the
    // folder. Throws the first failure, after which the target is as it was.
    void publish();
    // After publishing a database: removes the journal files (-wal, -shm, -journal) that the
    // replaced target left beside it, which SQLite would otherwise apply to the new file. A
    // companion that is `keep` itself (the input, under any name) is left alone.
    void removeJournalsOfReplacedDatabase(const std::filesystem::path& keep) noexcept;
    // Closes and removes the partial file (and the journal files a database leaves beside it).
    // Does nothing once published.
    void discard() noexcept;

    bool isPublished() const noexcept { return state_ == State::published; }

    // The mode a newly created file gets under this process's umask (0666 without its bits).
    static mode_t modeForNewFile();

    // Removes the partial file of every output of this process that is neither published nor
    // discarded: for a process about to end at once (a second interrupt). Any thread may call it;
    // those outputs then fail to publish.
    static void discardAllPartialFiles() noexcept;

    // Replaces the target whole with `bytes`, or leaves it as it was and throws.
    static void writeWhole(const std::filesystem::path& target, std::string_view bytes, mode_t publishedMode);

private:
    std::filesystem::path target_;
    std::filesystem::path writePath_;
    FileDescriptor file_;
    mode_t publishedMode_;
    bool writesInPlace_ = false;
    enum class State { open, published, discarded } state_ = State::open;
};

}  // namespace veilbrook
