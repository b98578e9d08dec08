// The launcher's rules against a scripted desktop.
#include "desktop/isknownappextension.h"
#include "desktop/yulapplauncher.h"

#include "desktoptestsupport.h"
#include "logging/tests/logcapture.h"
#include "store/yulfiledatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

using namespace desktoptest;
using yul::IYulAppPlatform;
using yul::YulAppLauncher;

namespace {

class ScriptedAppPlatform : public IYulAppPlatform {
public:
    std::map<std::string, std::string> names{{".docx", "Microsoft Word"}, {".txt", "Text Editor"}};
    Start answer;
    std::vector<Window> windows;
    std::vector<Window> activated;
    int pidAskedFor = 0;
    std::chrono::milliseconds waitAskedFor{0};
    // The probe reports the document open from this check on (1-based); 0: never.
    int openFromCheck = 0;
    std::atomic<int> checks{0};

    bool friendlyAppName(const std::string& extension, std::string& name) override
    {
        auto it = names.find(extension);
        if (it == names.end())
            return false;
        name = it->second;
        return true;
    }
    Start start(const fs::path&) override { return answer; }
    std::vector<Window> waitForWindows(int pid, std::chrono::milliseconds timeout) override
    {
        pidAskedFor = pid;
        waitAskedFor = timeout;
        return windows;
    }
    void activate(Window window) override { activated.push_back(window); }
    std::unique_ptr<yul::IRunningDocumentProbe> createProbe() override
    {
        return std::unique_ptr<yul::IRunningDocumentProbe>(new Probe(*this));
    }

private:
    struct Probe : yul::IRunningDocumentProbe {
        explicit Probe(ScriptedAppPlatform& p) : platform(p) {}
        bool contains(const fs::path&) override
        {
            const int n = ++platform.checks;
            return platform.openFromCheck != 0 && n >= platform.openFromCheck;
        }
        ScriptedAppPlatform& platform;
    };
};

TEST(KnownApplication, NameMustHoldAKnownWordInItsCase)
{
    struct Case {
        const char* name;
        bool known;
    };
    const Case cases[] = {
        {"Microsoft Word", true},       {"Microsoft Excel", true},   {"microsoft excel", false},
        {"Microsoft PowerPoint", true}, {"Microsoft Access", true},  {"Paint", true},
        {"WordPad", true},              {"Text Editor", false},      {"GIMP", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(yul::isKnownAppName(c.name), c.known);
    }
}

TEST(KnownApplication, ExtensionWithoutAssociationIsNotKnown)
{
    ScriptedAppPlatform platform;
    EXPECT_TRUE(yul::isKnownAppExtension(".docx", platform));
    EXPECT_FALSE(yul::isKnownAppExtension(".txt", platform));
    EXPECT_FALSE(yul::isKnownAppExtension(".unheard", platform));
}

class LaunchTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedAppPlatform> platform = std::make_shared<ScriptedAppPlatform>();
    LogCapture log{"YulAppLauncher"};
    const fs::path doc{"/data/1/Report.docx"};
};

IYulAppPlatform::Start started(bool ok, int errorCode, int pid, const char* executable)
{
    IYulAppPlatform::Start start;
    start.started = ok;
    start.errorCode = errorCode;
    start.pid = pid;
    start.executable = executable;
    return start;
}

TEST_F(LaunchTest, ResultAndLogFollowWhatTheSystemStarted)
{
    struct Case {
        const char* name;
        IYulAppPlatform::Start start;
        std::vector<IYulAppPlatform::Window> windows;
        std::string result;
        std::string logLine;
        std::vector<IYulAppPlatform::Window> activated;
    };
    const Case cases[] = {
        {"not started", started(false, 15, 0, ""), {}, "",
         "ERROR Failed to launch app for document:'/data/1/Report.docx', error code: 15", {}},
        {"started without a process to follow", started(true, 0, 0, "/usr/bin/office"), {7}, "unknown",
         "DEBUG App for document launched.Can't get process id from system to set app to foreground.(HPROCESS is NULL)",
         {}},
        {"started, windows shown", started(true, 0, 4242, "/usr/bin/office"), {5, 6, 9}, "/usr/bin/office",
         "DEBUG Launching app for document:'/data/1/Report.docx'", {9}},
        {"started, no window", started(true, 0, 4242, "/usr/bin/office"), {}, "/usr/bin/office",
         "DEBUG Launching app for document:'/data/1/Report.docx',can't find any windows for this app. Process ID: 4242",
         {}},
        {"started, program cannot be named", started(true, 0, 4242, ""), {3}, "unknown",
         "DEBUG Launching app for document:'/data/1/Report.docx'", {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform->answer = c.start;
        platform->windows = c.windows;
        platform->activated.clear();
        platform->pidAskedFor = 0;
        log.clear();

        EXPECT_EQ(YulAppLauncher(platform).launch(doc), c.result);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
        EXPECT_EQ(platform->activated, c.activated) << "the last window found is brought to the front";
        if (c.start.pid != 0) {
            EXPECT_EQ(platform->pidAskedFor, c.start.pid);
            EXPECT_EQ(platform->waitAskedFor, std::chrono::milliseconds(2000));
        }
    }
}

class NotifyTest : public LaunchTest {
protected:
    NotifyTest() : dataHome(home.path()) {}
    void SetUp() override { ASSERT_TRUE(db.init()); }

    yul::YulFileDatabase::FilePtr document(const std::string& docId)
    {
        return db.add("https://h.example", docId, "m", "t", "u");
    }

    TempFolder home;
    ScopedDataFolder dataHome;
    yul::YulFileDatabase db;
    RecordingLaunchListener listener;
    YulAppLauncher::OpenCheck quick{20, std::chrono::milliseconds(2)};
};

TEST_F(NotifyTest, ApplicationWeCannotWatchCountsAsLaunchedAtOnce)
{
    platform->names[".xls"] = "microsoft excel";
    for (const char* id : {"1/notes.txt", "2/sheet.xls", "3/file.unheard"}) {
        SCOPED_TRACE(id);
        auto file = document(id);
        const size_t before = listener.calls().size();
        YulAppLauncher(platform, quick).asyncNotify(file, listener);
        auto calls = listener.calls();
        ASSERT_EQ(calls.size(), before + 1) << "heard before asyncNotify returned";
        EXPECT_EQ(calls.back().file, file);
        EXPECT_TRUE(calls.back().ok);
        EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
    }
    EXPECT_EQ(platform->checks, 0);
}

TEST_F(NotifyTest, KnownApplicationIsHeardFromAWorkerOnceTheDocumentShowsOpen)
{
    platform->openFromCheck = 3;
    auto file = document("1/Report.docx");
    {
        YulAppLauncher launcher(platform, quick);
        launcher.asyncNotify(file, listener);
    } // the launcher may go at once
    ASSERT_TRUE(listener.waitForCalls(1, std::chrono::seconds(10)));
    auto calls = listener.calls();
    EXPECT_EQ(calls[0].file, file);
    EXPECT_TRUE(calls[0].ok);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(platform->checks, 3);
}

TEST_F(NotifyTest, KnownApplicationThatNeverShowsTheDocumentIsHeardAsFailedAfterTwentyChecks)
{
    auto file = document("1/Report.docx");
    const auto started = std::chrono::steady_clock::now();
    YulAppLauncher(platform, YulAppLauncher::OpenCheck{20, std::chrono::milliseconds(10)}).asyncNotify(file, listener);
    ASSERT_TRUE(listener.waitForCalls(1, std::chrono::seconds(10)));
    EXPECT_FALSE(listener.calls()[0].ok);
    EXPECT_EQ(platform->checks, 20);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200))
        << "one interval after each check";
}

} // namespace
