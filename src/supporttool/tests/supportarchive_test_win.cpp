/*
 * Checks the Windows zip writer and saveArchive. Entries added from a folder must keep the source
 * files' attribute bits and local modification times. A file that another handle holds open is
 * skipped, while the rest of its folder still goes in. saveArchive must work when the temporary
 * folder's path has letters outside the code page. Archives are read back with minizip through its
 * wide-character Win32 file functions, so such paths open too.
 */
#include "supporttool/supportarchive.h"
#include "supporttool/ziparchive.h"
#include "supporttestsupport.h"

#include <gtest/gtest.h>

#include <boost/nowide/convert.hpp>
#include <minizip/unzip.h>

#include <windows.h>
#include <minizip/iowin32.h>

#include <ctime>
#include <map>
#include <sys/stat.h>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

// Per-entry data read back from the zip: the external file attributes field and the date and time
// that minizip splits into tm_unz fields.
struct EntryFacts {
    unsigned long attributes = 0;
    tm_unz time{};
};

// Maps each entry name to its facts, walking the entries from first to last. An archive that
// cannot be opened gives an empty map, which then fails the caller's size check.
std::map<std::string, EntryFacts> entryFacts(const fs::path& zip) {
    std::map<std::string, EntryFacts> facts;
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    unzFile archive = unzOpen2_64(zip.wstring().c_str(), &functions);
    if (!archive)
        return facts;
    for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        char name[512] = {};
        // The name buffer is zero-filled and one byte is held back from the size passed in, so the
        // name stays terminated; a longer name is cut short.
        unzGetCurrentFileInfo64(archive, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
        facts[name] = EntryFacts{info.external_fa, info.tmu_date};
    }
    unzClose(archive);
    return facts;
}

// The file's modification time in local time, as the C runtime tells it.
std::tm localModificationTime(const fs::path& file) {
    struct _stat64 st;
    std::tm local{};
    // If the stat fails, the all-zero tm is returned unchanged.
    if (_wstat64(file.wstring().c_str(), &st) == 0)
        _localtime64_s(&local, &st.st_mtime);
    return local;
}

} // namespace

TEST(ZipArchiveWindowsTest, EntriesCarryTheFilesAttributesAndLocalTimes) {
    ScratchFolder temp;
    const fs::path folder = temp.path() / "collected";
    fs::create_directories(folder / "sub");
    writeFile(folder / "plain.txt", "plain");
    writeFile(folder / "sub" / "locked.txt", "read-only");
    // The read-only bit is set so the test can see that attribute carried into the entry. It is
    // cleared again on the last line of the test.
    ASSERT_TRUE(SetFileAttributesW((folder / "sub" / "locked.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    // A time stamp well away from now: 2021-03-04 05:06:08 UTC.
    SYSTEMTIME when = {2021, 3, 4, 4, 5, 6, 8, 0};
    FILETIME stamp;
    SystemTimeToFileTime(&when, &stamp);
    // FILE_WRITE_ATTRIBUTES is enough access for SetFileTime. The two nullptr arguments leave the
    // creation and access times alone, so only the last-write time changes.
    HANDLE file = CreateFileW((folder / "plain.txt").wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, nullptr, nullptr, &stamp);
    CloseHandle(file);

    const fs::path zip = temp.path() / "out.zip";
    {
        ZipArchive archive;
        ASSERT_TRUE(archive.open(zip));
        // The folder goes in under the prefix root\\, giving four entries: root\\, root\\sub\\,
        // root\\sub\\locked.txt and root\\plain.txt.
        EXPECT_TRUE(archive.addFolder(folder, "root\\"));
        EXPECT_TRUE(archive.close());
    }
    std::map<std::string, EntryFacts> facts = entryFacts(zip);
    ASSERT_EQ(facts.size(), 4u) << listArchive(zip);
    // The folder's own entry must hold exactly the attributes Windows reports for the folder, not
    // a fixed directory value.
    EXPECT_EQ(facts["root\\"].attributes, GetFileAttributesW(folder.wstring().c_str()));
    EXPECT_EQ(facts["root\\sub\\"].attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    const unsigned long locked = GetFileAttributesW((folder / "sub" / "locked.txt").wstring().c_str());
    EXPECT_EQ(facts["root\\sub\\locked.txt"].attributes, locked);
    EXPECT_EQ(locked & FILE_ATTRIBUTE_READONLY, static_cast<unsigned long>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(facts["root\\plain.txt"].attributes,
              GetFileAttributesW((folder / "plain.txt").wstring().c_str()));

    // The expected time is the C runtime's local conversion of the file's mtime, so the check
    // holds in any time zone. tm_unz counts years in full while tm counts from 1900, hence the
    // 1900 added; both count months from zero.
    const std::tm expected = localModificationTime(folder / "plain.txt");
    const tm_unz& got = facts["root\\plain.txt"].time;
    EXPECT_EQ(got.tm_year, static_cast<unsigned>(expected.tm_year + 1900));
    EXPECT_EQ(got.tm_mon, static_cast<unsigned>(expected.tm_mon));
    EXPECT_EQ(got.tm_mday, static_cast<unsigned>(expected.tm_mday));
    EXPECT_EQ(got.tm_hour, static_cast<unsigned>(expected.tm_hour));
    EXPECT_EQ(got.tm_min, static_cast<unsigned>(expected.tm_min));
    // An even second: the zip format keeps seconds in steps of two.
    EXPECT_EQ(got.tm_sec, static_cast<unsigned>(expected.tm_sec));
    // Being read-only on disk does not stop the file's content from going into the archive.
    EXPECT_EQ(readEntry(zip, "root\\sub\\locked.txt"), "read-only");
    SetFileAttributesW((folder / "sub" / "locked.txt").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ZipArchiveWindowsTest, AFileAnotherProgramHoldsOpenIsLeftOut) {
    ScratchFolder temp;
    const fs::path folder = temp.path() / "collected";
    fs::create_directories(folder);
    writeFile(folder / "held.log", "being written");
    writeFile(folder / "free.txt", "free");
    // A writer that lets others read and write still shares nothing with a
    // reader that asks for no sharing.
    HANDLE writer = CreateFileW((folder / "held.log").wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const fs::path zip = temp.path() / "out.zip";
    // Starts true, so the check below passes only if addFile actually reported failure.
    bool heldAdded = true;
    {
        ZipArchive archive;
        ASSERT_TRUE(archive.open(zip));
        // Added on its own, the held file makes addFile return false; addFolder afterwards still
        // succeeds and simply leaves it out.
        heldAdded = archive.addFile(folder / "held.log", "held.log");
        EXPECT_TRUE(archive.addFolder(folder, "root\\"));
        EXPECT_TRUE(archive.close());
    }
    CloseHandle(writer);
    EXPECT_FALSE(heldAdded);
    // Only the folder entry and free.txt remain, with sizes 0 and 4; held.log appears under
    // neither name.
    EXPECT_EQ(listArchive(zip), "root\\|utf8|0\nroot\\free.txt|utf8|4\n");
}

TEST(SaveArchiveWindowsTest, BuildsInATemporaryFolderWithAnyLettersInItsName) {
    ScratchFolder temp;
    // A user whose name is not in the system's code page has such a temporary folder.
    const fs::path tmp = temp.path() / "временная папка";
    fs::create_directories(tmp);
    DumpedInfoList collectors;
    collectors.emplace_back(new FakeCollector("Windows", "", [](const fs::path& folder) {
        return writeReportFile(folder / "Windows.txt", "Windows 10\r\nBitness: 64\r\n");
    }));
    const fs::path destination = temp.path() / "выгрузка.zip";
    bool saved;
    {
        // The temporary folder is redirected only while saveArchive runs.
        ScopedTempFolder scoped(tmp);
        saved = saveArchive(collectors, destination);
    }
    EXPECT_TRUE(saved);
    // The working folder that saveArchive made inside tmp has been removed again, so tmp is empty.
    EXPECT_TRUE(fs::is_empty(tmp));
    // 25 is the byte length of the two CRLF-terminated lines the collector wrote: 12 for the first
    // and 13 for the second.
    EXPECT_EQ(listArchive(destination), "support_tool\\|utf8|0\nsupport_tool\\Windows.txt|utf8|25\n");
    EXPECT_EQ(readEntry(destination, "support_tool\\Windows.txt"), "Windows 10\r\nBitness: 64\r\n");
}
