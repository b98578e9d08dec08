#include "supporttool/supportarchive.h"
#include "supporttool/supportreport.h"
#include "supporttool/ziparchive.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

// Lists an archive the way a zip reader sees it: one line per entry in archive
// order with its name, whether the UTF-8 name flag is set, and its size.
std::string listArchive(const fs::path& zip) {
    return commandOutput(
        "/usr/bin/python3 -c \"import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print('%s|%s|%d' % (i.filename, 'utf8' if i.flag_bits & 0x800 else 'plain', i.file_size))\" '" +
        zip.string() + "'");
}

std::string readEntry(const fs::path& zip, const std::string& entry) {
    return commandOutput("/usr/bin/python3 -c \"import sys, zipfile\n"
                         "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\" '" +
                         zip.string() + "' '" + entry + "'");
}

// Dumps like the real collectors: a folder with files, a file at the top, and a
// dotted file that must stay out of the archive.
DumpedInfoList sampleCollectors() {
    DumpedInfoList collectors;
    collectors.emplace_back(new FakeCollector("Document Editor", "found", [](const fs::path& folder) {
        fs::create_directory(folder / "Document Editor");
        writeFile(folder / "Document Editor" / "Document Editor.txt", "# Document Editor\r\n");
        writeFile(folder / "Document Editor" / ".hidden", "secret");
        fs::create_directory(folder / "Document Editor" / "Отчёты");
        writeFile(folder / "Document Editor" / "Отчёты" / "журнал.log", "строка\n");
        return true;
    }));
    collectors.emplace_back(new FakeCollector("Windows", "version", [](const fs::path& folder) {
        writeFile(folder / "Windows.txt", std::string(5000, 'w'));
        return true;
    }));
    return collectors;
}

} // namespace

TEST(SupportReportTest, SectionsFollowTheCollectorOrderWithSeparators) {
    DumpedInfoList collectors;
    collectors.emplace_back(new FakeCollector("First", "line one\r\nline two"));
    collectors.emplace_back(new FakeCollector("Empty", ""));
    collectAll(collectors);
    const std::string rule(64, '-');
    EXPECT_EQ(buildReport(collectors), "First:\r\n" + rule + "\r\nline one\r\nline two\r\n\r\n" + "Empty:\r\n" + rule +
                                           "\r\n\r\n\r\n");
    EXPECT_EQ(static_cast<FakeCollector&>(*collectors[0]).collected, 1);
}

TEST(SupportReportTest, CollectorsComeInReportOrder) {
    DumpedInfoList collectors = makeCollectors();
    ASSERT_EQ(collectors.size(), 3u);
    EXPECT_EQ(collectors[0]->name(), "Document Editor");
    EXPECT_EQ(collectors[1]->name(), "Windows");
    EXPECT_EQ(collectors[2]->name(), "Event Viewer");
}

TEST(CreateArchiveTest, ArchiveMirrorsTheCollectionFolderWithBackslashNames) {
    ScratchFolder temp;
    // Leftovers of a crashed run: a stale folder and a stale archive.
    fs::create_directories(temp.path() / kCollectionFolderName / "stale");
    writeFile(temp.path() / kCollectionFolderName / "stale" / "old.txt", "old");
    writeFile(temp.path() / kArchiveFileName, "not a zip");

    DumpedInfoList collectors = sampleCollectors();
    fs::path archive;
    ASSERT_TRUE(createArchive(temp.path(), collectors, archive));
    EXPECT_EQ(archive, temp.path() / kArchiveFileName);
    EXPECT_FALSE(fs::exists(temp.path() / kCollectionFolderName)) << "the collection folder is removed";

    std::string listing = listArchive(archive);
    // Folder entries come before their contents; the order inside a folder is the
    // file system's, so the two children of "Document Editor" are checked apart.
    EXPECT_EQ(listing.find("support_tool\\|utf8|0\n"), 0u) << listing;
    for (const char* line : {"support_tool\\Document Editor\\|utf8|0\n",
                             "support_tool\\Document Editor\\Document Editor.txt|utf8|19\n",
                             "support_tool\\Document Editor\\Отчёты\\|utf8|0\n",
                             "support_tool\\Document Editor\\Отчёты\\журнал.log|utf8|13\n",
                             "support_tool\\Windows.txt|utf8|5000\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\nin\n" << listing;
    EXPECT_LT(listing.find("Document Editor\\|"), listing.find("Document Editor\\Document Editor.txt"));
    EXPECT_LT(listing.find("Отчёты\\|"), listing.find("журнал.log"));
    EXPECT_EQ(listing.find(".hidden"), std::string::npos);
    EXPECT_EQ(listing.find("stale"), std::string::npos);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 6);

    EXPECT_EQ(readEntry(archive, "support_tool\\Document Editor\\Отчёты\\журнал.log"), "строка\n");
    EXPECT_EQ(readEntry(archive, "support_tool\\Windows.txt"), std::string(5000, 'w'));
    EXPECT_NE(commandOutput("unzip -tq '" + archive.string() + "' 2>&1").find("No errors"), std::string::npos);
}

TEST(CreateArchiveTest, FailsWhenTheCollectionFolderCannotBeMade) {
    ScratchFolder temp;
    DumpedInfoList collectors = sampleCollectors();
    fs::path archive;
    EXPECT_FALSE(createArchive(temp.path() / "missing", collectors, archive));
    EXPECT_TRUE(archive.empty());
}

TEST(ZipArchiveTest, RefusesExistingFilesAndWorkOnAClosedArchive) {
    ScratchFolder temp;
    writeFile(temp.path() / "taken.zip", "x");
    ZipArchive zip;
    EXPECT_FALSE(zip.open(temp.path() / "taken.zip"));
    EXPECT_EQ(readFile(temp.path() / "taken.zip"), "x");
    EXPECT_FALSE(zip.addFolder(temp.path(), "root\\"));
    EXPECT_FALSE(zip.addFile(temp.path() / "taken.zip", "taken.zip"));

    ASSERT_TRUE(zip.open(temp.path() / "new.zip"));
    EXPECT_FALSE(zip.addFile(temp.path() / "does-not-exist", "x"));
    EXPECT_TRUE(zip.close());
    EXPECT_FALSE(zip.addFile(temp.path() / "taken.zip", "taken.zip"));
    EXPECT_EQ(listArchive(temp.path() / "new.zip"), "");
}

TEST(RemoveFolderTreeTest, RemovesLinksWithoutTouchingTheirTargets) {
    ScratchFolder temp;
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "keep.txt", "keep");
    const fs::path tree = temp.path() / "tree";
    fs::create_directories(tree / "a" / "b");
    writeFile(tree / "a" / "b" / "f.txt", "f");
    fs::create_directory_symlink(outside, tree / "a" / "dirlink");
    fs::create_symlink(outside / "keep.txt", tree / "filelink");

    EXPECT_TRUE(removeFolderTree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");

    // A link planted in place of the folder goes; its target stays.
    fs::create_directory_symlink(outside, tree);
    EXPECT_TRUE(removeFolderTree(tree));
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
    EXPECT_FALSE(removeFolderTree(temp.path() / "never-there"));
}

TEST(SaveArchiveTest, OverwritesTheChosenFileAndLeavesNoWorkingFolder) {
    ScratchFolder temp;
    const fs::path tmpdir = temp.path() / "tmp";
    fs::create_directory(tmpdir);
    const char* oldTmp = std::getenv("TMPDIR");
    std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmpdir.c_str(), 1);

    const fs::path destination = temp.path() / "saved.zip";
    writeFile(destination, "previous content");
    DumpedInfoList collectors = sampleCollectors();
    bool saved = saveArchive(collectors, destination);
    bool tmpEmpty = fs::is_empty(tmpdir);
    bool intoMissingFolder = saveArchive(collectors, temp.path() / "no-such-folder" / "x.zip");
    bool tmpEmptyAfterFailure = fs::is_empty(tmpdir);
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");

    EXPECT_TRUE(saved);
    EXPECT_TRUE(tmpEmpty);
    EXPECT_NE(listArchive(destination).find("support_tool\\Windows.txt|utf8|5000"), std::string::npos);
    EXPECT_FALSE(intoMissingFolder);
    EXPECT_TRUE(tmpEmptyAfterFailure);
}

TEST(SaveArchiveTest, WorkingFolderIsPrivate) {
    fs::path folder = makePrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    fs::file_status status = fs::symlink_status(folder);
    EXPECT_TRUE(fs::is_directory(status));
    EXPECT_EQ(status.permissions() & fs::all_all, fs::owner_all);
    fs::path second = makePrivateTempFolder();
    EXPECT_NE(second, folder);
    EXPECT_TRUE(removeFolderTree(folder));
    EXPECT_TRUE(removeFolderTree(second));
}

// The archive holds the agent's log and the user's journal: whatever the
// umask, the archive and the file the user saves it to are owner-only, also
// when that file was there before with a wider mode.
TEST(SaveArchiveTest, ArchiveAndSavedCopyAreOwnerOnly) {
    ScratchFolder temp;
    const mode_t oldMask = ::umask(022);
    DumpedInfoList collectors = sampleCollectors();
    fs::path archive;
    const bool created = createArchive(temp.path(), collectors, archive);

    struct Case {
        const char* name;
        bool existed;
    };
    const Case cases[] = {{"a new file", false}, {"a file there before, mode 0644", true}};
    const fs::path tmpdir = temp.path() / "tmp";
    fs::create_directory(tmpdir);
    ScopedEnv tmp("TMPDIR", tmpdir.string());
    std::vector<bool> saved;
    for (const Case& c : cases) {
        const fs::path destination = temp.path() / (std::string(c.name) + ".zip");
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
        EXPECT_NE(listArchive(destination).find("support_tool\\Windows.txt|utf8|5000"), std::string::npos);
    }
}
