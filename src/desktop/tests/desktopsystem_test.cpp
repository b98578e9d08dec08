// The launcher, the probe and the watcher on this desktop: real associations
// through GIO, real processes, real X11 windows and real files.
#include "desktop/filesignature.h"
#include "desktop/isknownappextension.h"
#include "desktop/processtable.h"
#include "desktop/runningdocumentprobe.h"
#include "desktop/yulapplauncher.h"
#include "desktop/yulfilewatcher.h"
#include "desktop/yulfilewatcherplatform.h"

#include "desktopsystemtestenv.h"
#include "logging/tests/logcapture.h"
#include "store/yulfiledatabase.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

using namespace desktoptest;

namespace {

// A child process; killed and reaped when the object goes.
class Child {
public:
    // Runs `argv`, with `stdinFile` (when given) open as its standard input.
    explicit Child(const std::vector<std::string>& argv, const std::string& stdinFile = "")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!stdinFile.empty())
            posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    pid_t pid() const { return pid_; }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
};

// What a fake application wrote about its start.
struct LaunchRecord {
    int pid = 0;
    std::vector<std::string> args;
    std::map<int, std::string> fds;
    std::map<std::string, std::string> env;
};

bool readRecord(const fs::path& document, LaunchRecord& record)
{
    const fs::path file = document.string() + ".launched";
    if (!eventually([&] { return fs::exists(file); }, std::chrono::seconds(10)))
        return false;
    std::istringstream in(readFile(file));
    std::string kind;
    while (in >> kind) {
        std::string rest;
        std::getline(in, rest);
        rest.erase(0, 1);
        if (kind == "pid")
            record.pid = std::stoi(rest);
        else if (kind == "arg")
            record.args.push_back(rest);
        else if (kind == "fd") {
            const auto space = rest.find(' ');
            record.fds[std::stoi(rest.substr(0, space))] = rest.substr(space + 1);
        } else if (kind == "env") {
            const auto equals = rest.find('=');
            if (equals != std::string::npos)
                record.env[rest.substr(0, equals)] = rest.substr(equals + 1);
        }
    }
    return true;
}

class DesktopSystemTest : public ::testing::Test {
protected:
    const DesktopSystemEnvironment& env() const { return *DesktopSystemEnvironment::instance; }
    fs::path newDocument(const std::string& name, const std::string& content = "hello")
    {
        const fs::path doc = folder.path() / name;
        writeFile(doc, content);
        return doc;
    }
    TempFolder folder;
};

TEST_F(DesktopSystemTest, KnownApplicationFollowsTheAssociationOfTheExtension)
{
    EXPECT_TRUE(yul::isKnownAppExtension(".docx")) << "Fake Word";
    EXPECT_TRUE(yul::isKnownAppExtension(".odt")) << "LibreOffice Writer";
    EXPECT_FALSE(yul::isKnownAppExtension(".txt")) << "Plain Notes";
    EXPECT_FALSE(yul::isKnownAppExtension(".tandrelnothing")) << "no association";
    std::string name;
    ASSERT_TRUE(yul::systemAppPlatform()->friendlyAppName(".docx", name));
    EXPECT_EQ(name, "Fake Word");
}

TEST_F(DesktopSystemTest, LaunchStartsTheAssociatedApplicationWithNoneOfOurDescriptorsNorPrivateVariables)
{
    // A descriptor of ours that does not close on exec: the application must not get it.
    const fs::path secret = newDocument("agent-private.dat");
    const int leaked = ::open(secret.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    const fs::path doc = newDocument("Report.docx");

    LogCapture log("YulAppLauncher");
    const std::string program = yul::YulAppLauncher().launch(doc);
    ::close(leaked);
    EXPECT_EQ(program, env().fakeWord().string());

    LaunchRecord record;
    ASSERT_TRUE(readRecord(doc, record));
    EXPECT_EQ(record.args, std::vector<std::string>{doc.string()});
    for (const auto& fd : record.fds) {
        SCOPED_TRACE("descriptor " + std::to_string(fd.first) + " -> " + fd.second);
        EXPECT_NE(fd.second, secret.string());
        if (fd.first > 2) {
            EXPECT_EQ(fd.second, env().fakeWord().string()) << "only the shell's own script may be open";
        }
    }
    // The agent keeps GDK_GL=disable for its own windows; the user's
    // application gets the rest of our environment without it.
    ASSERT_STREQ(std::getenv("GDK_GL"), "disable");
    EXPECT_EQ(record.env.count("GDK_GL"), 0u);
    EXPECT_EQ(record.env["XDG_CONFIG_HOME"], std::getenv("XDG_CONFIG_HOME"));
    // The application shows no window: the wait ends and says so.
    EXPECT_TRUE(log.contains("DEBUG Launching app for document:'" + doc.string() +
                             "',can't find any windows for this app. Process ID: " + std::to_string(record.pid)));
    // Reaped once it ended, not left as a zombie.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(record.pid)); }, std::chrono::seconds(10)));
}

TEST_F(DesktopSystemTest, LaunchWithoutAssociationFailsWithTheSystemsErrorCode)
{
    const fs::path doc = newDocument("data.tandrelnothing");
    LogCapture log("YulAppLauncher");
    EXPECT_EQ(yul::YulAppLauncher().launch(doc), "");
    EXPECT_TRUE(log.contains("ERROR Failed to launch app for document:'" + doc.string() + "', error code: 15"));
    EXPECT_FALSE(fs::exists(doc.string() + ".launched"));
}

// An X11 window claiming to belong to `pid`, made the way toolkits do it.
class OwnedWindow {
public:
    explicit OwnedWindow(pid_t pid)
    {
        // A busy machine may refuse the first connection to a fresh X server.
        for (int attempt = 0; attempt < 50; ++attempt) {
            c_ = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(c_))
                break;
            xcb_disconnect(c_);
            c_ = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!c_)
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
        const uint32_t value = static_cast<uint32_t>(pid);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &value);
        std::free(atom);
        xcb_map_window(c_, window_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~OwnedWindow()
    {
        if (c_)
            xcb_disconnect(c_);
    }
    bool ok() const { return window_ != 0; }
    uint32_t id() const { return window_; }
    uint32_t focus() const
    {
        xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const uint32_t f = r ? r->focus : 0;
        std::free(r);
        return f;
    }

private:
    xcb_connection_t* c_ = nullptr;
    uint32_t window_ = 0;
};

TEST_F(DesktopSystemTest, WindowOfADescendantIsFoundAndBroughtToTheFront)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a private X server";
    // A launcher script whose application runs one level below it, as office suites do.
    Child launcher({"/bin/sh", "-c", "sleep 30 & wait"});
    ASSERT_GT(launcher.pid(), 0);
    pid_t application = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const auto family = yul::ProcessTable::snapshot().withDescendants(launcher.pid());
            application = family.size() > 1 ? family[1] : 0;
            return application != 0;
        },
        std::chrono::seconds(5)));

    auto platform = yul::systemAppPlatform();
    EXPECT_TRUE(platform->waitForWindows(launcher.pid(), std::chrono::milliseconds(100)).empty());

    OwnedWindow window(application);
    ASSERT_TRUE(window.ok());
    const auto windows = platform->waitForWindows(launcher.pid(), std::chrono::milliseconds(2000));
    ASSERT_EQ(windows, std::vector<yul::IYulAppPlatform::Window>{window.id()});
    platform->activate(windows.back());
    EXPECT_EQ(window.focus(), window.id());
}

TEST_F(DesktopSystemTest, ProbeSeesADocumentHeldOpenByAnotherProcessOnly)
{
    const fs::path doc = newDocument("held.txt");
    yul::RunningDocumentProbe probe;
    EXPECT_FALSE(probe.contains(doc));

    // Our own reads are not an application holding the document.
    const int ours = ::open(doc.c_str(), O_RDONLY);
    EXPECT_FALSE(probe.contains(doc));
    ::close(ours);

    Child holder({"/bin/sleep", "30"}, doc.string());
    ASSERT_GT(holder.pid(), 0);
    EXPECT_TRUE(eventually([&] { return probe.contains(doc); }, std::chrono::seconds(5)));
    EXPECT_FALSE(probe.contains(newDocument("other.txt")));

    // The watcher's probe looks once and answers every document of its cycle from that look.
    yul::RunningDocumentProbe cycle(yul::RunningDocumentProbe::Looks::OncePerProbe);
    EXPECT_TRUE(cycle.contains(doc));
    EXPECT_FALSE(cycle.contains(folder.path() / "other.txt"));
    EXPECT_FALSE(cycle.contains(folder.path() / "missing.txt"));
    // Asked with the signature just read, it tells the file by that.
    yul::FileSignature held, other;
    ASSERT_TRUE(yul::FileSignature::read(doc, held));
    ASSERT_TRUE(yul::FileSignature::read(folder.path() / "other.txt", other));
    EXPECT_TRUE(cycle.containsFile(doc, held));
    EXPECT_FALSE(cycle.containsFile(doc, other)) << "another file now at that name";

    holder.stop();
    EXPECT_FALSE(probe.contains(doc));
    EXPECT_FALSE(probe.contains(folder.path() / "missing.txt"));
    EXPECT_TRUE(cycle.contains(doc)) << "the cycle's look was taken while the holder ran";
    EXPECT_FALSE(yul::RunningDocumentProbe(yul::RunningDocumentProbe::Looks::OncePerProbe).contains(doc));
}

TEST_F(DesktopSystemTest, LibreOfficeLockCountsOnlyWhileLibreOfficeRuns)
{
    const fs::path doc = newDocument("Letter.odt");
    EXPECT_EQ(yul::RunningDocumentProbe::lockFileFor(doc), folder.path() / ".~lock.Letter.odt#");
    writeFile(yul::RunningDocumentProbe::lockFileFor(doc), ",someone,host,13.12.2026 01:25,file:///x;");

    yul::RunningDocumentProbe probe;
    EXPECT_FALSE(probe.contains(doc)) << "a lock without a living LibreOffice is stale";

    // A process that runs under LibreOffice's process name.
    const fs::path office = folder.path() / "soffice.bin";
    fs::copy_file("/bin/sleep", office);
    Child running({office.string(), "30"});
    ASSERT_GT(running.pid(), 0);
    EXPECT_TRUE(eventually([&] { return probe.contains(doc); }, std::chrono::seconds(5)));
    EXPECT_FALSE(probe.contains(newDocument("Other.odt"))) << "no lock beside it";
    yul::RunningDocumentProbe cycle(yul::RunningDocumentProbe::Looks::OncePerProbe);
    EXPECT_TRUE(cycle.contains(doc));
    EXPECT_FALSE(cycle.contains(folder.path() / "Other.odt"));
    running.stop();
    EXPECT_FALSE(probe.contains(doc));
}

// The watcher on real files: each kind of save is reported exactly once.
class RealFileWatcherTest : public DesktopSystemTest {
protected:
    void SetUp() override { ASSERT_TRUE(db.init()); }

    size_t runUntilReported(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (listener.calls().size() < count && std::chrono::steady_clock::now() < deadline)
            loop.run_for(std::chrono::milliseconds(20));
        loop.run_for(std::chrono::milliseconds(300)); // a few more cycles: nothing further
        return listener.calls().size();
    }

    // Puts the file's time at `seconds` plus `ms` milliseconds.
    static void touch(const fs::path& file, std::int64_t seconds, long ms)
    {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
        times[0].tv_nsec = times[1].tv_nsec = ms * 1000000L;
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    yul::YulFileDatabase db;
    RecordingWatcherListener listener;
    boost::asio::io_context loop;
    // The sweep is left out of the way: every change below must be told by
    // the system's file notification.
    yul::YulFileWatcher watcher{db, loop, listener, std::make_shared<yul::YulFileWatcherPlatform>(),
                                yul::YulFileWatcher::Intervals{std::chrono::milliseconds(50),
                                                               std::chrono::milliseconds(20), 1000000}};
};

TEST_F(RealFileWatcherTest, WriteInPlaceAndRenameOverSavesAreEachReportedOnce)
{
    auto doc = db.add("https://h.example", "1/notes.txt", "text/plain", "t", "u");
    ASSERT_TRUE(doc);
    const fs::path path = doc->path();
    writeFile(path, "version 1");
    const std::int64_t second = 1700000000;
    touch(path, second, 100);
    ASSERT_TRUE(doc->saveLastModifiedTime());
    ASSERT_TRUE(doc->setState(yul::FileState::Ready));
    watcher.addFile(doc);
    EXPECT_EQ(runUntilReported(0), 0u);

    // An editor writing in place: same size, same inode, same second.
    writeFile(path, "version 2");
    touch(path, second, 400);
    EXPECT_EQ(runUntilReported(1), 1u);

    // Saved again 0.3 s later, still within that second.
    writeFile(path, "version 3");
    touch(path, second, 700);
    EXPECT_EQ(runUntilReported(2), 2u);

    // An editor that writes a new file and renames it over the old one; even
    // the time matches the last version, only the file is another.
    const fs::path temp = path.parent_path() / ".notes.txt.new";
    writeFile(temp, "version 4");
    touch(temp, second, 700);
    fs::rename(temp, path);
    EXPECT_EQ(runUntilReported(3), 3u);

    // Only the time set back, by a tool.
    touch(path, second - 60, 0);
    EXPECT_EQ(runUntilReported(4), 4u);

    // The document's folder removed and made again with the file in it: the
    // new folder is watched in turn.
    fs::remove_all(path.parent_path());
    EXPECT_EQ(runUntilReported(4), 4u) << "a file that is not there is not reported";
    fs::create_directories(path.parent_path());
    writeFile(path, "version 5");
    touch(path, second, 900);
    EXPECT_EQ(runUntilReported(5), 5u);
    writeFile(path, "version 6");
    touch(path, second, 950);
    EXPECT_EQ(runUntilReported(6), 6u);

    EXPECT_EQ(listener.calls(), std::vector<std::string>(6, "fileChanged 1/notes.txt"));
    EXPECT_EQ(doc->lastModifiedTime(), second);
}

} // namespace
