/*
 * Checks the Linux side of support archives. removeFolderTree must delete a tree that contains
 * symbolic links without harming the links' targets. makePrivateTempFolder must return a new
 * owner-only folder on each call. createArchive and saveArchive must leave zip files readable and
 * writable only by their owner, whatever the umask. A fake collector writes one 5000-byte file,
 * and the results are read back through the shared helpers readFile and listArchive.
 */
#include "supporttool/supportarchive.h"
#include "supporttool/supportarchive_linux.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

// Builds a one-collector list whose dump writes Windows.txt of 5000 'w' characters and reports
// success; the listing check later looks for exactly that size.
DumpedInfoList windowsFileCollector() {
    DumpedInfoList collectors;
    collectors.emplace_back(new FakeCollector("Windows", "version", [](const fs::path& folder) {
        writeFile(folder / "Windows.txt", std::string(5000, 'w'));
        return true;
    }));
    return collectors;
}

} // namespace

TEST(RemoveFolderTreeTest, RemovesLinksWithoutTouchingTheirTargets) {
    ScratchFolder temp;
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "keep.txt", "keep");
    const fs::path tree = temp.path() / "tree";
    fs::create_directories(tree / "a" / "b");
    writeFile(tree / "a" / "b" / "f.txt", "f");
    // One link to a folder and one to a file sit inside the tree, and both point at outside, so
    // removing the tree must unlink them and leave outside/keep.txt as it was.
    fs::create_directory_symlink(outside, tree / "a" / "dirlink");
    fs::create_symlink(outside / "keep.txt", tree / "filelink");

    EXPECT_TRUE(removeFolderTree(tree));
    // symlink_status is used rather than status, so a link still standing at the old path would
    // count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");

    // A link planted in place of the folder goes; its target stays.
    fs::create_directory_symlink(outside, tree);
    EXPECT_TRUE(removeFolderTree(tree));
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
    // A path that does not exist reports failure, not success.
    EXPECT_FALSE(removeFolderTree(temp.path() / "never-there"));
}

TEST(SaveArchiveTest, WorkingFolderIsPrivate) {
    fs::path folder = makePrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    fs::file_status status = fs::symlink_status(folder);
    EXPECT_TRUE(fs::is_directory(status));
    // Only the permission bits are compared, masked with all_all, so the folder must be exactly
    // owner read, write and execute.
    EXPECT_EQ(status.permissions() & fs::all_all, fs::owner_all);
    fs::path second = makePrivateTempFolder();
    // A second call gives a second folder, not the first one again.
    EXPECT_NE(second, folder);
    EXPECT_TRUE(removeFolderTree(folder));
    EXPECT_TRUE(removeFolderTree(second));
}

// The archive holds the agent's log and the user's journal: whatever the
// umask, the archive and the file the user saves it to are owner-only, also
// when that file was there before with a wider mode.
TEST(SaveArchiveTest, ArchiveAndSavedCopyAreOwnerOnly) {
    ScratchFolder temp;
    // With a 022 umask, new files would be 0644 by default, so owner-only results show that the
    // code sets modes itself. The ASSERT on created waits until the old mask is back, so an early
    // return cannot leave 022 in place for later tests.
    const mode_t oldMask = ::umask(022);
    DumpedInfoList collectors = windowsFileCollector();
    fs::path archive;
    const bool created = createArchive(temp.path(), collectors, archive);

    struct Case {
        const char* name;
        bool existed;
    };
    const Case cases[] = {{"a new file", false}, {"a file there before, mode 0644", true}};
    const fs::path tmpdir = temp.path() / "tmp";
    fs::create_directory(tmpdir);
    ScopedTempFolder tmp(tmpdir);
    std::vector<bool> saved;
    for (const Case& c : cases) {
        const fs::path destination = temp.path() / (std::string(c.name) + ".zip");
        // The pre-existing case opens the file up to 0644, so the save must also narrow an
        // existing file's mode.
        if (c.existed) {
            writeFile(destination, "previous content");
            ::chmod(destination.c_str(), 0644);
        }
        saved.push_back(saveArchive(collectors, destination));
    }
    ::umask(oldMask);

    ASSERT_TRUE(created);
    EXPECT_EQ(fs::status(archive).permissions(), fs::owner_read | fs::owner_write);
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path destination = temp.path() / (std::string(cases[i].name) + ".zip");
        EXPECT_TRUE(saved[i]);
        EXPECT_EQ(fs::status(destination).permissions(), fs::owner_read | fs::owner_write);
        // Entry names use a backslash separator and carry the utf8 flag; 5000 is the byte count
        // the fake collector wrote.
        EXPECT_NE(listArchive(destination).find("support_tool\\Windows.txt|utf8|5000"), std::string::npos);
    }
}
