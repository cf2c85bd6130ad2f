/*
 * Tests AtomicOutputFile, which collects output in a hidden partial file in the target's folder
 * and puts it in the target's place when publish() is called. Until then the target keeps its old
 * state, and an object that goes away unpublished takes its partial file with it. A device is the
 * exception and is written directly. The tests work on real files, mostly in a ScratchDirectory of
 * their own, and compare contents, modes and directory listings before and after.
 */
#include "Platform/AtomicOutputFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Engines/OutputFileTestSupport.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::partialFilesIn;
using testing::readBytes;
using testing::ScratchDirectory;
using testing::UmaskOverride;

// writeSome may take fewer bytes than offered, so the loop goes on from the count it has reached.
void writeAll(AtomicOutputFile& file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) done += file.descriptor().writeSome(bytes.data() + done, bytes.size() - done);
}

// What stands at the target before the output is written.
enum class Before { nothing, olderFile, linkToAnotherFile, danglingLink };

struct PublishCase {
    const char* label;
    Before before;
    std::string name;
};

TEST(AtomicOutputFile, TargetChangesOnlyAtPublishAndLinksAreReplacedNotFollowed) {
    // Fixes the umask so that the published mode is predictable: 0666 without the bits of 027 is
    // 0640.
    const UmaskOverride umask(027);
    // The 255-character name is as long as common Linux file systems allow, so a partial name made
    // by adding to the target's name could not be created.
    const std::vector<PublishCase> cases{
        {"new file", Before::nothing, "out.sql"},
        {"older file", Before::olderFile, "out.sql"},
        {"planted link", Before::linkToAnotherFile, "out.sql"},
        {"dangling link", Before::danglingLink, "out.sql"},
        {"longest name", Before::olderFile, std::string(255, 'n')},
    };
    for (const PublishCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDirectory dir;
        const fs::path target = dir.file(c.name);
        const fs::path victim = dir.write("victim.txt", "someone else's file");
        if (c.before == Before::olderFile) dir.write(c.name, "older output");
        if (c.before == Before::linkToAnotherFile) fs::create_symlink(victim, target);
        if (c.before == Before::danglingLink) fs::create_symlink(dir.file("created-through-link"), target);
        // The link test must come first, because fs::exists and reading both follow links: a
        // dangling link would look absent, and a link to the victim would look like a plain file.
        const auto targetState = [&] {
            return fs::is_symlink(target) ? "link to " + fs::read_symlink(target).string()
                                          : fs::exists(target) ? readBytes(target) : std::string("absent");
        };
        const std::string stateBefore = targetState();

        {
            // The inner block ends the object's life before the checks below, which shows that its
            // destructor leaves a published file alone.
            AtomicOutputFile output(target);
            const std::vector<std::string> partial = partialFilesIn(dir.file("."));
            ASSERT_EQ(partial.size(), 1u);
            EXPECT_EQ(output.writePath(), dir.file(partial.front()));
            EXPECT_TRUE(partial.front().starts_with(".")) << "the partial file is hidden";
            EXPECT_EQ(modeOf(output.writePath()), 0600u) << "readable by the owner only while partial";

            writeAll(output, "scrubbed output");
            EXPECT_EQ(targetState(), stateBefore);
            output.publish();
            EXPECT_TRUE(output.isPublished());
        }

        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(readBytes(target), "scrubbed output");
        EXPECT_EQ(modeOf(target), 0640u) << "the mode of a new file under the umask";
        EXPECT_EQ(readBytes(victim), "someone else's file");
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(dir.file("created-through-link")));
        EXPECT_TRUE(partialFilesIn(dir.file(".")).empty());
    }
}

TEST(AtomicOutputFile, ReleaseOrDiscardWithoutPublishLeavesTheTargetAsItWas) {
    for (const bool explicitDiscard : {false, true}) {
        SCOPED_TRACE(explicitDiscard ? "discard" : "release");
        ScratchDirectory dir;
        const fs::path target = dir.write("app.sqlite", "older output");
        {
            AtomicOutputFile output(target);
            writeAll(output, "half of a new output");
            // A database opened on the partial file leaves its journal beside it.
            for (const char* suffix : {"-journal", "-wal", "-shm"}) {
                // SQLite names these files by adding a suffix to the database's name, so they
                // carry the partial file's name and have to be removed with it.
                dir.write(output.writePath().filename().string() + suffix, "journal pages");
            }
            if (explicitDiscard) {
                output.discard();
                // After discard() there is nothing left to publish, and the call reports that by
                // throwing.
                EXPECT_THROW(output.publish(), fs::filesystem_error);
            }
        }
        EXPECT_EQ(readBytes(target), "older output");
        std::vector<std::string> left;
        // Lists every entry rather than just the partial files, so a journal left behind would
        // also be noticed.
        for (const auto& entry : fs::directory_iterator(dir.file("."))) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"app.sqlite"});
    }
}

TEST(AtomicOutputFile, AllPartialFilesCanBeRemovedAtOnceForAnAbruptEnd) {
    ScratchDirectory dir;
    const fs::path published = dir.file("published.csv");
    const fs::path older = dir.write("older.csv", "older output");
    AtomicOutputFile done(published);
    done.publish();
    AtomicOutputFile first(dir.file("first.csv"));
    AtomicOutputFile second(older);
    dir.write(second.writePath().filename().string() + "-journal", "journal pages");
    // The three are the partial files of first and second plus the journal of second; done has
    // already been published and no longer has one.
    ASSERT_EQ(partialFilesIn(dir.file(".")).size(), 3u);

    // A static call that reaches the files of objects still alive, here first and second, without
    // being given them.
    AtomicOutputFile::discardAllPartialFiles();

    EXPECT_TRUE(partialFilesIn(dir.file(".")).empty());
    EXPECT_TRUE(fs::exists(published));
    EXPECT_EQ(readBytes(older), "older output");
    // The object outlives its file, so a later publish() has to fail instead of creating an empty
    // target.
    EXPECT_THROW(first.publish(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir.file("first.csv")));
}

TEST(AtomicOutputFile, ExplicitModeIsGivenAtPublish) {
    ScratchDirectory dir;
    const fs::path target = dir.write("rules.veilbrook.json", "older recipe");
    // The older file is open to everybody, so a mode copied from it would show up as 0777 instead
    // of the 0600 passed to the constructor.
    fs::permissions(target, fs::perms::all);
    {
        AtomicOutputFile output(target, 0600);
        writeAll(output, "{}");
        output.publish();
    }
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(readBytes(target), "{}");
}

TEST(AtomicOutputFile, ModeForNewFileFollowsTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        const UmaskOverride umask(mask);
        // For example, 022 gives 0644, 077 gives 0600 and 0 gives 0666.
        EXPECT_EQ(AtomicOutputFile::modeForNewFile(), 0666u & ~mask) << mask;
    }
}

TEST(AtomicOutputFile, TargetsThatCannotTakeAFileFailWithTheFileSystemError) {
    ScratchDirectory dir;
    fs::create_directory(dir.file("folder"));
    dir.write("plain", "a file, not a folder");
    struct Case {
        fs::path target;
        std::errc error;
    };
    // The errors come from the constructor, so a hopeless target is refused before any output is
    // produced. The last case is the folder written with a trailing slash.
    for (const Case& c : {Case{dir.file("missing") / "out.csv", std::errc::no_such_file_or_directory},
                          Case{dir.file("plain") / "out.csv", std::errc::not_a_directory},
                          Case{dir.file("folder"), std::errc::is_a_directory},
                          Case{dir.file("folder") / "", std::errc::is_a_directory}}) {
        try {
            AtomicOutputFile output(c.target);
            ADD_FAILURE() << c.target << " was accepted";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), c.error) << c.target;
            // The error names the path as the caller gave it, not the partial file's.
            EXPECT_EQ(error.path1(), c.target);
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

// Putting a regular file in the place of /dev/null would destroy the device, so the write path is
// the target itself and publish() must leave it a device.
TEST(AtomicOutputFile, ADeviceIsWrittenWhereItStands) {
    if (!fs::is_character_file("/dev/null")) GTEST_SKIP() << "no /dev/null";
    AtomicOutputFile output("/dev/null");
    EXPECT_EQ(output.writePath(), fs::path("/dev/null"));
    writeAll(output, "discarded by the device");
    output.publish();
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace veilbrook
