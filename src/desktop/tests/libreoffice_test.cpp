// Real LibreOffice on a private X server: the launcher opens a document in it,
// hears when it really has the document open, the probe sees it let go, and
// the watcher sees its save once.
#include "desktop/processtable.h"
#include "desktop/runningdocumentprobe.h"
#include "desktop/yulapplauncher.h"
#include "desktop/yulfilewatcher.h"
#include "desktop/yulfilewatcherplatform.h"

#include "desktopsystemtestenv.h"
#include "store/yulfiledatabase.h"
#include "transfer/yulfiletransportimpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <unistd.h>

using namespace desktoptest;

namespace {

// LibreOffice runs as soffice.bin below oosplash, which restarts it when it
// asks for a restart (as it may on a first start). Ours are the ones with this
// test's configuration home: other LibreOffice processes of the same user are
// none of this test's business.
std::vector<pid_t> officeProcesses(const std::vector<std::string>& names = {"soffice.bin"})
{
    const std::string ours = std::string("XDG_CONFIG_HOME=") + std::getenv("XDG_CONFIG_HOME");
    std::vector<pid_t> pids;
    const yul::ProcessTable table = yul::ProcessTable::snapshot();
    for (const auto& p : table.entries()) {
        if (p.uid != ::geteuid() || std::find(names.begin(), names.end(), p.name) == names.end())
            continue;
        const std::string environment = readFile("/proc/" + std::to_string(p.pid) + "/environ");
        for (size_t start = 0; start < environment.size();) {
            const size_t end = std::min(environment.find('\0', start), environment.size());
            if (environment.compare(start, end - start, ours) == 0) {
                pids.push_back(p.pid);
                break;
            }
            start = end + 1;
        }
    }
    return pids;
}

// Kills our LibreOffice as a crash would, the splash process that could
// restart it first, and waits until the processes have ended.
bool killOffice()
{
    std::vector<pid_t> killed = officeProcesses({"oosplash"});
    for (pid_t pid : killed)
        ::kill(pid, SIGKILL);
    for (pid_t pid : officeProcesses()) {
        ::kill(pid, SIGKILL);
        killed.push_back(pid);
    }
    // A dying process loses its environment before it has ended: look for the pids.
    return eventually(
        [&] {
            const yul::ProcessTable table = yul::ProcessTable::snapshot();
            for (const auto& p : table.entries())
                if (std::find(killed.begin(), killed.end(), p.pid) != killed.end())
                    return false;
            return true;
        },
        std::chrono::seconds(10));
}

// Types into the window that has the keyboard.
void keys(const std::string& args)
{
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// A small OpenDocument text, written the way the format asks (the
// uncompressed "mimetype" entry first).
void writeOdt(const fs::path& file)
{
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.text')\n"
        "z.writestr('META-INF/manifest.xml', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/></manifest:manifest>', "
        "zipfile.ZIP_DEFLATED)\n"
        "z.writestr('content.xml', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\"><office:body>"
        "<office:text><text:p>Hello</text:p></office:text></office:body></office:document-content>', "
        "zipfile.ZIP_DEFLATED)\n"
        "z.close()\n";
    const fs::path py = file.parent_path() / "make-odt.py";
    writeFile(py, script);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + py.string() + " " + file.string()).c_str()), 0);
}

class LibreOfficeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a private X server";
        ASSERT_TRUE(officeProcesses().empty()) << "another LibreOffice of ours is running";
        ASSERT_TRUE(db.init());
        doc = db.add("https://h.example", "1/Letter.odt", "application/vnd.oasis.opendocument.text", "t", "u");
        ASSERT_TRUE(doc);
        writeOdt(doc->path());
        ASSERT_TRUE(doc->saveLastModifiedTime());
    }
    void TearDown() override { killOffice(); }

    // Opens the document through the launcher and waits until LibreOffice has it.
    void openInLibreOffice()
    {
        yul::YulAppLauncher launcher;
        ASSERT_TRUE(launcher.isKnownApp(doc->path()));
        const std::string program = launcher.launch(doc->path());
        EXPECT_EQ(program, "/usr/bin/libreoffice");
        launcher.asyncNotify(doc, launched);
        ASSERT_TRUE(launched.waitForCalls(1, std::chrono::seconds(25)));
        ASSERT_TRUE(launched.calls()[0].ok) << "LibreOffice never showed the document as open";
        // LibreOffice may hold the file open a moment before it writes its lock.
        EXPECT_TRUE(eventually([&] { return fs::exists(yul::RunningDocumentProbe::lockFileFor(doc->path())); },
                               std::chrono::seconds(20)));
    }

    // Brings LibreOffice's window to the front through the launcher's own means.
    // A first start may restart the office once, so look until one of ours shows a window.
    void focusLibreOffice()
    {
        auto platform = yul::systemAppPlatform();
        std::vector<yul::IYulAppPlatform::Window> windows;
        pid_t office = 0;
        ASSERT_TRUE(eventually(
            [&] {
                for (pid_t pid : officeProcesses()) {
                    windows = platform->waitForWindows(pid, std::chrono::milliseconds(200));
                    if (!windows.empty()) {
                        office = pid;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30)))
            << "no window of LibreOffice found";
        // The document window is mapped last; give it a moment to take input.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        platform->activate(platform->waitForWindows(office, std::chrono::seconds(1)).back());
    }

    yul::YulFileDatabase db;
    yul::YulFileDatabase::FilePtr doc;
    RecordingLaunchListener launched;
    yul::RunningDocumentProbe probe;
};

TEST_F(LibreOfficeTest, OpenIsSeenWhileOpenAndReleasedAfterClosing)
{
    // The watcher follows along: closed without a save, the document is unlocked.
    std::string hash;
    ASSERT_TRUE(yul::YulFileTransportImpl::hashFile(doc->path(), hash));
    ASSERT_TRUE(doc->setHash(hash));
    ASSERT_TRUE(doc->setState(yul::FileState::Edited));
    RecordingWatcherListener listener;
    boost::asio::io_context loop;
    yul::YulFileWatcher watcher(db, loop, listener, std::make_shared<yul::YulFileWatcherPlatform>(),
                                yul::YulFileWatcher::Intervals{std::chrono::milliseconds(200),
                                                               std::chrono::milliseconds(100)});
    openInLibreOffice();
    watcher.addFile(doc);
    EXPECT_TRUE(probe.contains(doc->path()));

    focusLibreOffice();
    loop.run_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(listener.calls().empty()) << "nothing to report while LibreOffice holds it";
    keys("key --clearmodifiers ctrl+q");
    EXPECT_TRUE(eventually([&] { return !probe.contains(doc->path()); }, std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([&] { return officeProcesses().empty(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(yul::RunningDocumentProbe::lockFileFor(doc->path())));

    loop.run_for(std::chrono::seconds(2));
    EXPECT_EQ(listener.calls(), std::vector<std::string>{"unlockFile 1/Letter.odt"});
}

TEST_F(LibreOfficeTest, KilledLibreOfficeLeavesAStaleLockThatCountsAsReleased)
{
    openInLibreOffice();
    ASSERT_TRUE(killOffice());
    // Its threads may take a moment longer to let go than its main one.
    EXPECT_TRUE(eventually([&] { return !probe.contains(doc->path()); }, std::chrono::seconds(10)));
    EXPECT_TRUE(fs::exists(yul::RunningDocumentProbe::lockFileFor(doc->path()))) << "the lock stays behind";
    EXPECT_FALSE(probe.contains(doc->path()));
}

TEST_F(LibreOfficeTest, WatcherReportsALibreOfficeSaveOnce)
{
    ASSERT_TRUE(doc->setState(yul::FileState::Edited));
    RecordingWatcherListener listener;
    boost::asio::io_context loop;
    yul::YulFileWatcher watcher(db, loop, listener, std::make_shared<yul::YulFileWatcherPlatform>(),
                                yul::YulFileWatcher::Intervals{std::chrono::milliseconds(200),
                                                               std::chrono::milliseconds(100)});
    openInLibreOffice();
    watcher.addFile(doc);

    yul::FileSignature before;
    ASSERT_TRUE(yul::FileSignature::read(doc->path(), before));
    focusLibreOffice();
    keys("type --delay 50 'Saved by the test. '");
    keys("key --clearmodifiers ctrl+s");
    yul::FileSignature after;
    ASSERT_TRUE(eventually(
        [&] {
            loop.run_for(std::chrono::milliseconds(50));
            return yul::FileSignature::read(doc->path(), after) && after != before;
        },
        std::chrono::seconds(30)))
        << "LibreOffice did not save";

    keys("key --clearmodifiers ctrl+q");
    ASSERT_TRUE(eventually(
        [&] {
            loop.run_for(std::chrono::milliseconds(50));
            return officeProcesses().empty();
        },
        std::chrono::seconds(30)));
    loop.run_for(std::chrono::seconds(2)); // several cycles after LibreOffice let go
    EXPECT_EQ(listener.calls(), std::vector<std::string>{"fileChanged 1/Letter.odt"});
}

} // namespace
