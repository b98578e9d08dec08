/*
 * Tests how the report and the support archive are built from collectors: buildReport's layout,
 * makeCollectors' order, createArchive packing a collection folder into a zip, ZipArchive's
 * refusals and saveArchive's copy to a chosen file. FakeCollector gives a name, a text and an
 * optional function that fills the dump folder; listArchive, readEntry and archiveIntact read the
 * zip back.
 */
#include "supporttool/supportarchive.h"
#include "supporttool/supportreport.h"
#include "supporttool/ziparchive.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

// Dumps like the real collectors: a folder with files, a file at the top, and a
// dotted file that must stay out of the archive.
DumpedInfoList sampleCollectors() {
    DumpedInfoList collectors;
    collectors.emplace_back(new FakeCollector("Document Editor", "found", [](const fs::path& folder) {
        fs::create_directory(folder / "Document Editor");
        writeFile(folder / "Document Editor" / "Document Editor.txt", "# Document Editor\r\n");
        writeFile(folder / "Document Editor" / ".hidden", "secret");
        fs::create_directory(folder / "Document Editor" / "Отчёты");
        // "строка\n" is six Cyrillic letters of two bytes each in UTF-8 plus the newline, which
        // makes 13 bytes in the listing.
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
    // The empty section still gets its title and rule, then three line breaks: the one after the
    // rule and the two that close every section.
    EXPECT_EQ(buildReport(collectors), "First:\r\n" + rule + "\r\nline one\r\nline two\r\n\r\n" + "Empty:\r\n" + rule +
                                           "\r\n\r\n\r\n");
    // collectAll ran collect exactly once on the first collector.
    EXPECT_EQ(static_cast<FakeCollector&>(*collectors[0]).collected, 1);
}

TEST(SupportReportTest, CollectorsComeInReportOrder) {
    DumpedInfoList collectors = makeCollectors();
    ASSERT_EQ(collectors.size(), 3u);
    EXPECT_EQ(collectors[0]->name(), "Document Editor");
    EXPECT_EQ(collectors[1]->name(), "Windows");
    EXPECT_EQ(collectors[2]->name(), "Event Viewer");
}

// createArchive dumps into a collection folder under the given folder, zips it as kArchiveFileName
// and removes the folder; neither the stale folder's files nor the stale archive's content
// survive.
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
    // Six entries: the root, two more folders and three files, with ".hidden" left out.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 6);

    EXPECT_EQ(readEntry(archive, "support_tool\\Document Editor\\Отчёты\\журнал.log"), "строка\n");
    EXPECT_EQ(readEntry(archive, "support_tool\\Windows.txt"), std::string(5000, 'w'));
    EXPECT_TRUE(archiveIntact(archive));
}

// The collection folder cannot be made under a path that does not exist, so createArchive fails
// and archive stays empty.
TEST(CreateArchiveTest, FailsWhenTheCollectionFolderCannotBeMade) {
    ScratchFolder temp;
    DumpedInfoList collectors = sampleCollectors();
    fs::path archive;
    EXPECT_FALSE(createArchive(temp.path() / "missing", collectors, archive));
    EXPECT_TRUE(archive.empty());
}

// open refuses a file that already exists and leaves it untouched. Adds fail on an archive that
// was never opened or is already closed, and for a source that does not exist; an archive closed
// with nothing in it lists no entries.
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

// saveArchive replaces an existing destination and leaves tmpdir empty both when it succeeds and
// when it fails for a destination folder that does not exist. The results are kept in flags and
// checked after the block, once scopedTemp is gone.
TEST(SaveArchiveTest, OverwritesTheChosenFileAndLeavesNothingInTheTemporaryFolder) {
    ScratchFolder temp;
    const fs::path tmpdir = temp.path() / "tmp";
    fs::create_directory(tmpdir);
    const fs::path destination = temp.path() / "saved.zip";
    writeFile(destination, "previous content");
    DumpedInfoList collectors = sampleCollectors();
    bool saved, tmpEmpty, intoMissingFolder, tmpEmptyAfterFailure;
    {
        ScopedTempFolder scopedTemp(tmpdir);
        saved = saveArchive(collectors, destination);
        tmpEmpty = fs::is_empty(tmpdir);
        intoMissingFolder = saveArchive(collectors, temp.path() / "no-such-folder" / "x.zip");
        tmpEmptyAfterFailure = fs::is_empty(tmpdir);
    }

    EXPECT_TRUE(saved);
    EXPECT_TRUE(tmpEmpty);
    EXPECT_NE(listArchive(destination).find("support_tool\\Windows.txt|utf8|5000"), std::string::npos);
    EXPECT_FALSE(intoMissingFolder);
    EXPECT_TRUE(tmpEmptyAfterFailure);
}
