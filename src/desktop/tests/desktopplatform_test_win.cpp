// The launcher's and the watcher's desktop on this system: file signatures and
// change notification of the file system, the shell's associations and starts
// with the programs it has, windows, and the Running Object Table, shared by
// the processes of the session.
#include "agent/iyulapplauncher.h"
#include "desktop/filesignature.h"
#include "desktop/folderchangemonitor.h"
#include "desktop/isknownappextension.h"
#include "desktop/runningdocumentprobe.h"
#include "desktop/yulapplauncher.h"
#include "desktop/yulappplatform.h"
#include "desktop/yulfilewatcher.h"
#include "desktop/yulfilewatcherplatform.h"

#include "common/widepath_win.h"
#include "desktoptestsupport.h"
#include "logging/tests/logcapture.h"
#include "store/yulfiledatabase.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>
#include <objbase.h>
#include <shellapi.h>

#include <future>
#include <memory>
#include <thread>
#include <utility>

using namespace desktoptest;

namespace {

// The process's multithreaded apartment, which the agent creates at start and
// the launcher's workers use.
struct Apartment {
    Apartment() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    ~Apartment() { CoUninitialize(); }
};

fs::path ownFolder()
{
    wchar_t name[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, name, MAX_PATH);
    return fs::path(name).parent_path();
}

FILETIME fileTime(std::int64_t ticksSince1970)
{
    const std::uint64_t ticks = static_cast<std::uint64_t>(ticksSince1970 + 116444736000000000LL);
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

void setWriteTime(const fs::path& file, std::int64_t ticksSince1970)
{
    HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME t = fileTime(ticksSince1970);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
}

// A file type in the registry's classes, removed again.
class ScopedFileType {
public:
    ScopedFileType(const std::wstring& extension, const std::wstring& progId, const std::wstring& command)
        : extension_(extension), progId_(progId)
    {
        set(extension, progId);
        set(progId + L"\\shell\\open\\command", command);
    }
    ~ScopedFileType()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_.c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, progId_.c_str());
    }

private:
    static void set(const std::wstring& key, const std::wstring& value)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
    std::wstring extension_, progId_;
};

// --- File signatures ---

TEST(FileSignatureHere, TimeSizeAndIdentityOfARealFile)
{
    TempFolder folder;
    const fs::path doc = folder.path() / "Report.docx";
    writeFile(doc, "first");
    setWriteTime(doc, 1700000000LL * 10000000 + 1234567);
    yul::FileSignature first;
    ASSERT_TRUE(yul::FileSignature::read(doc, first));
    EXPECT_EQ(first.seconds, 1700000000);
    EXPECT_EQ(first.nanoseconds, 123456700);
    EXPECT_EQ(first.size, 5u);

    writeFile(doc, "second, written in place");
    setWriteTime(doc, 1700000000LL * 10000000 + 1234567);
    yul::FileSignature inPlace;
    ASSERT_TRUE(yul::FileSignature::read(doc, inPlace));
    EXPECT_EQ(inPlace.size, 24u);
    EXPECT_EQ(inPlace.inode, first.inode) << "the same file";
    EXPECT_EQ(inPlace.device, first.device);

    // The look without opening the file: the same time and size, the identity
    // it was given left alone.
    yul::FileSignature quick = first;
    ASSERT_TRUE(yul::FileSignature::readTimeAndSize(doc, quick));
    EXPECT_EQ(quick, inPlace);
    yul::FileSignature untold;
    untold.inode = 42;
    ASSERT_TRUE(yul::FileSignature::readTimeAndSize(doc, untold));
    EXPECT_EQ(untold.inode, 42u);
    EXPECT_EQ(untold.size, 24u);

    // An editor that saves a new file and renames it over the old one.
    const fs::path saved = folder.path() / "Report.tmp";
    writeFile(saved, "second, written in place");
    setWriteTime(saved, 1700000000LL * 10000000 + 1234567);
    ASSERT_TRUE(MoveFileExW(saved.c_str(), doc.c_str(), MOVEFILE_REPLACE_EXISTING));
    yul::FileSignature replaced;
    ASSERT_TRUE(yul::FileSignature::read(doc, replaced));
    EXPECT_NE(replaced.inode, first.inode);
    EXPECT_NE(replaced, inPlace) << "same time and size, another file";

    // Sizes past 4 GiB take the high word, in both looks (a sparse file costs no disk).
    const fs::path big = folder.path() / "Video.avi";
    writeFile(big, "");
    {
        HANDLE h = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD returned = 0; // sparse where the file system can: no disk is reserved
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = (5LL << 30) + 3;
        EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h));
        CloseHandle(h);
    }
    yul::FileSignature large, largeQuick;
    ASSERT_TRUE(yul::FileSignature::read(big, large));
    ASSERT_TRUE(yul::FileSignature::readTimeAndSize(big, largeQuick));
    EXPECT_EQ(large.size, (5ULL << 30) + 3);
    EXPECT_EQ(largeQuick.size, (5ULL << 30) + 3);

    // Before 1970 whole seconds round down: half a second before is second -1.
    setWriteTime(doc, -5000000);
    yul::FileSignature early, earlyQuick;
    ASSERT_TRUE(yul::FileSignature::read(doc, early));
    ASSERT_TRUE(yul::FileSignature::readTimeAndSize(doc, earlyQuick));
    EXPECT_EQ(early.seconds, -1);
    EXPECT_EQ(early.nanoseconds, 500000000);
    EXPECT_EQ(earlyQuick.seconds, -1);
    EXPECT_EQ(earlyQuick.nanoseconds, 500000000);

    yul::FileSignature none;
    EXPECT_FALSE(yul::FileSignature::read(folder.path() / "missing.docx", none));
    EXPECT_FALSE(yul::FileSignature::readTimeAndSize(folder.path() / "missing.docx", none));
}

TEST(FileSignatureHere, ReadsADocumentDeeperThanMaxPath)
{
    TempFolder folder;
    fs::path deep = folder.path();
    while (deep.wstring().size() < MAX_PATH + 20) {
        deep /= std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW(yul::widePath(deep).c_str(), nullptr)) << GetLastError();
    }
    const fs::path doc = deep / "Budget.xlsx";
    HANDLE h = CreateFileW(yul::widePath(doc).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "12345678", 8, &written, nullptr);
    CloseHandle(h);

    yul::FileSignature signature, quick;
    ASSERT_TRUE(yul::FileSignature::read(doc, signature)) << doc.string().size() << " characters";
    EXPECT_EQ(signature.size, 8u);
    EXPECT_GT(signature.seconds, 1700000000);
    ASSERT_TRUE(yul::FileSignature::readTimeAndSize(doc, quick));
    EXPECT_EQ(quick.size, 8u);

    // Taken down by the long names as well: the scratch folder's removal may not reach them.
    DeleteFileW(yul::widePath(doc).c_str());
    for (fs::path level = deep; level != folder.path(); level = level.parent_path())
        RemoveDirectoryW(yul::widePath(level).c_str());
}

TEST(FileSignatureHere, ReadsAFileAnotherProgramHoldsWithoutSharing)
{
    TempFolder folder;
    const fs::path doc = folder.path() / "Locked.xlsx";
    writeFile(doc, "held");
    HANDLE held = CreateFileW(doc.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    yul::FileSignature signature, quick;
    EXPECT_TRUE(yul::FileSignature::read(doc, signature));
    EXPECT_EQ(signature.size, 4u);
    EXPECT_TRUE(yul::FileSignature::readTimeAndSize(doc, quick));
    EXPECT_EQ(quick.size, 4u);
    CloseHandle(held);
}

// --- Folder change notification ---

class FolderChangeMonitorHere : public ::testing::Test {
protected:
    typedef std::vector<std::pair<int, bool>> Reports;

    Reports collect()
    {
        Reports reports;
        EXPECT_TRUE(monitor.collect([&](int id, bool stillWatched) { reports.push_back({id, stillWatched}); }));
        return reports;
    }
    // What the system reports within a few seconds, once it has something.
    Reports collectSoon()
    {
        Reports reports;
        eventually([&] { return !(reports = collect()).empty(); }, std::chrono::seconds(5));
        return reports;
    }

    TempFolder folder;
    yul::FolderChangeMonitor monitor;
};

TEST_F(FolderChangeMonitorHere, ReportsAChangedFolderOnceAndNoOther)
{
    const fs::path docs = folder.path() / "Docs", other = folder.path() / "Other";
    fs::create_directories(docs);
    fs::create_directories(other);
    writeFile(docs / "a.txt", "one");
    const int id = monitor.watch(docs);
    const int otherId = monitor.watch(other);
    ASSERT_GE(id, 0);
    ASSERT_GE(otherId, 0);
    EXPECT_NE(id, otherId);
    EXPECT_EQ(monitor.watch(folder.path() / "DOCS"), id) << "another name of the same folder";
    EXPECT_EQ(monitor.watch(folder.path() / "missing"), -1);
    EXPECT_TRUE(collect().empty());

    writeFile(docs / "a.txt", "one, saved again");
    EXPECT_EQ(collectSoon(), (Reports{{id, true}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    collect(); // the rest of one save
    EXPECT_TRUE(collect().empty()) << "a change is reported once";

    // A time set back is a change too.
    setWriteTime(docs / "a.txt", 1600000000LL * 10000000);
    EXPECT_EQ(collectSoon(), (Reports{{id, true}}));
}

TEST_F(FolderChangeMonitorHere, AFolderMovedAwayIsReportedAsNoLongerWatched)
{
    const fs::path docs = folder.path() / "Docs", kept = folder.path() / "Kept";
    fs::create_directories(docs);
    fs::create_directories(kept);
    writeFile(docs / "a.txt", "one");
    const int id = monitor.watch(docs);
    const int keptId = monitor.watch(kept);
    ASSERT_GE(id, 0);
    monitor.unwatch(keptId);

    // Wine keeps a removed folder under its name while a handle holds it,
    // without marking it to be deleted, so the folder is moved away here. Its
    // watch hears of it with the next change inside: the system tells a
    // folder's own renaming only to the folder above.
    fs::rename(docs, folder.path() / "Moved");
    writeFile(folder.path() / "Moved" / "a.txt", "saved after the move");
    writeFile(kept / "b.txt", "not watched any more");
    Reports reports;
    eventually([&] {
        for (const auto& r : collect())
            reports.push_back(r);
        return !reports.empty() && !reports.back().second;
    }, std::chrono::seconds(5));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(id, false));
    for (const auto& r : reports)
        EXPECT_EQ(r.first, id) << "an unwatched folder is not reported";
    EXPECT_TRUE(collect().empty()) << "the watch went with its folder";
}

// --- Associations and starting applications ---

TEST(AppPlatformHere, TextFilesBelongToWinesNotepadWhichIsNoKnownApplication)
{
    std::string name;
    ASSERT_TRUE(yul::systemAppPlatform()->friendlyAppName(".txt", name));
    EXPECT_NE(name.find("otepad"), std::string::npos) << name;
    EXPECT_FALSE(yul::isKnownAppExtension(".txt"));
    EXPECT_FALSE(yul::systemAppPlatform()->friendlyAppName(".tandrel-unheard-of", name));
    EXPECT_FALSE(yul::isKnownAppExtension(".tandrel-unheard-of"));
}

// A type nothing opens: the shell reports it to the caller at once and shows no
// error box of its own, which would hold the agent's controller until the user
// dismissed it (the agent tells the user itself).
TEST(AppLauncherHere, FileOfATypeWithoutAssociationFailsAtOnceWithTheShellsCode)
{
    TempFolder folder;
    const fs::path doc = folder.path() / "Notes.tandrel-unheard-of";
    writeFile(doc, "notes");
    LogCapture log("YulAppLauncher");
    auto launched = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = launched->get_future();
    std::thread([launched, doc] { launched->set_value(yul::YulAppLauncher().launch(doc)); }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the start waits for someone to close a message box";
    EXPECT_EQ(result.get(), "");
    EXPECT_TRUE(log.contains("ERROR Failed to launch app for document:'" + doc.string() + "', error code: " +
                             std::to_string(SE_ERR_NOASSOC)))
        << ::testing::PrintToString(log.lines());
}

// --- The Running Object Table ---

TEST(RunningDocumentProbeHere, FindsADocumentRegisteredUnderItsExactFullPath)
{
    Apartment apartment;
    TempFolder folder;
    const fs::path doc = folder.path() / "Report.docx";
    IMoniker* moniker = nullptr;
    IRunningObjectTable* table = nullptr;
    ASSERT_EQ(CreateFileMoniker(doc.c_str(), &moniker), S_OK);
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, moniker, moniker, &cookie), S_OK);

    yul::RunningDocumentProbe everyCall, oncePerProbe(yul::RunningDocumentProbe::Looks::OncePerProbe);
    for (yul::RunningDocumentProbe* probe : {&everyCall, &oncePerProbe}) {
        EXPECT_TRUE(probe->contains(doc));
        EXPECT_FALSE(probe->contains(folder.path() / "REPORT.DOCX")) << "letter case counts";
        EXPECT_FALSE(probe->contains(folder.path() / "Other.docx"));
    }

    table->Revoke(cookie);
    EXPECT_FALSE(everyCall.contains(doc)) << "looks again at every call";
    EXPECT_TRUE(oncePerProbe.contains(doc)) << "keeps its one look";
    EXPECT_FALSE(yul::RunningDocumentProbe().contains(doc));
    table->Release();
    moniker->Release();
}

// A known application of our own: its friendly name holds "Word", and it
// registers the document it opens in the Running Object Table while it holds it.
TEST(AppLauncherHere, KnownApplicationIsHeardOnceItRegistersTheDocument)
{
    Apartment apartment;
    TempFolder home;
    ScopedDataFolder dataFolder(home.path());
    const fs::path holder = ownFolder() / ROT_HOLDER;
    ASSERT_TRUE(fs::exists(holder)) << holder.string();
    ScopedFileType type(L".tandrelword", L"Tandrel.TestWordDocument", L"\"" + holder.wstring() + L"\" \"%1\"");

    yul::YulFileDatabase db;
    ASSERT_TRUE(db.init());
    auto file = db.add("https://h.example", "1/Report.tandrelword", "m", "t", "u");
    ASSERT_TRUE(file);
    writeFile(file->path(), "report");

    std::string name;
    ASSERT_TRUE(yul::systemAppPlatform()->friendlyAppName(".tandrelword", name));
    EXPECT_EQ(name, "Test Document Holder for Word");
    RecordingLaunchListener listener;
    {
        yul::YulAppLauncher launcher;
        EXPECT_TRUE(launcher.isKnownApp(file->path()));
        const std::string executable = launcher.launch(file->path());
        EXPECT_TRUE(boost::iends_with(executable, ROT_HOLDER)) << executable;
        launcher.asyncNotify(file, listener);
    }
    ASSERT_TRUE(listener.waitForCalls(1, std::chrono::seconds(25)));
    EXPECT_TRUE(listener.calls()[0].ok);
    EXPECT_NE(listener.calls()[0].thread, std::this_thread::get_id());

    writeFile(fs::path(file->path().string() + ".release"), "");
    EXPECT_TRUE(eventually([&] { return !yul::RunningDocumentProbe().contains(file->path()); },
                           std::chrono::seconds(10)))
        << "the document leaves the table when the application lets go";
}

// --- The watcher on this system ---

class RealFileWatcherHere : public ::testing::Test {
protected:
    RealFileWatcherHere() : dataFolder(home.path()) {}
    void SetUp() override { ASSERT_TRUE(db.init()); }

    size_t runUntilReported(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (listener.calls().size() < count && std::chrono::steady_clock::now() < deadline)
            loop.run_for(std::chrono::milliseconds(20));
        loop.run_for(std::chrono::milliseconds(300)); // a few more cycles: nothing further
        return listener.calls().size();
    }

    yul::YulFileDatabase::FilePtr ready(const std::string& docId, std::int64_t ticks)
    {
        auto doc = db.add("https://h.example", docId, "m", "t", "u");
        EXPECT_TRUE(doc);
        writeFile(doc->path(), "version 1");
        setWriteTime(doc->path(), ticks);
        EXPECT_TRUE(doc->saveLastModifiedTime());
        EXPECT_TRUE(doc->setState(yul::FileState::Ready));
        return doc;
    }

    TempFolder home;
    ScopedDataFolder dataFolder;
    yul::YulFileDatabase db;
    RecordingWatcherListener listener;
    boost::asio::io_context loop;
    // The sweep is left out of the way: every change below must be told by
    // the system's change notification.
    yul::YulFileWatcher watcher{db, loop, listener, std::make_shared<yul::YulFileWatcherPlatform>(),
                                yul::YulFileWatcher::Intervals{std::chrono::milliseconds(50),
                                                               std::chrono::milliseconds(20), 1000000}};
};

TEST_F(RealFileWatcherHere, WriteInPlaceAndReplacingSavesAreEachReportedOnce)
{
    const std::int64_t second = 1700000000LL * 10000000;
    auto doc = ready("1/notes.txt", second + 1000000);
    const fs::path path = doc->path();
    watcher.addFile(doc);
    EXPECT_EQ(runUntilReported(0), 0u);

    // An editor writing in place: same size, same file, same second.
    writeFile(path, "version 2");
    setWriteTime(path, second + 4000000);
    EXPECT_EQ(runUntilReported(1), 1u);

    // A new file moved over the old one; even the time matches the last version.
    const fs::path temp = path.parent_path() / "notes.txt.new";
    writeFile(temp, "version 3");
    setWriteTime(temp, second + 4000000);
    ASSERT_TRUE(MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(runUntilReported(2), 2u);

    // Only the time set back, by a tool.
    setWriteTime(path, second - 600000000);
    EXPECT_EQ(runUntilReported(3), 3u);

    EXPECT_EQ(listener.calls(), std::vector<std::string>(3, "fileChanged 1/notes.txt"));
}

TEST_F(RealFileWatcherHere, KnownApplicationDocumentIsLeftAloneWhileTheTableHoldsIt)
{
    Apartment apartment;
    const fs::path holder = ownFolder() / ROT_HOLDER;
    ScopedFileType type(L".tandrelword", L"Tandrel.TestWordDocument", L"\"" + holder.wstring() + L"\" \"%1\"");
    const std::int64_t second = 1700000000LL * 10000000;
    auto saved = ready("1/Saved.tandrelword", second);
    auto closed = ready("2/Closed.tandrelword", second);
    std::string hash;
    ASSERT_TRUE(yul::YulFileWatcherPlatform().hashFile(closed->path(), hash));
    ASSERT_TRUE(closed->setHash(hash));

    IRunningObjectTable* table = nullptr;
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    std::vector<std::pair<IMoniker*, DWORD>> held;
    for (const auto& doc : {saved, closed}) {
        IMoniker* moniker = nullptr;
        ASSERT_EQ(CreateFileMoniker(doc->path().c_str(), &moniker), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, moniker, moniker, &cookie), S_OK);
        held.push_back({moniker, cookie});
        watcher.addFile(doc);
    }
    writeFile(saved->path(), "version 2");
    setWriteTime(saved->path(), second + 30000000);
    EXPECT_EQ(runUntilReported(1), 0u) << "not while the application holds it";

    for (const auto& h : held) {
        table->Revoke(h.second);
        h.first->Release();
    }
    table->Release();
    EXPECT_EQ(runUntilReported(2), 2u);
    EXPECT_EQ(listener.calls(), (std::vector<std::string>{"fileChanged 1/Saved.tandrelword",
                                                          "unlockFile 2/Closed.tandrelword"}));
}

} // namespace
