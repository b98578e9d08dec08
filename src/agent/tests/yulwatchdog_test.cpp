#include "agent/namedmutex.h"
#include "agent/yulappinstance.h"
#include "agent/yulwatchdog.h"

#include "common/tests/scratchfiles.h"
#include "win/processrunner.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;
using std::chrono::milliseconds;

namespace {

// A runtime folder of the test's own, so that the test never meets the locks of
// a real agent of the same user.
class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("watchdog-%%%%%%%%");
        fs::create_directories(m_dir);
        ::chmod(m_dir.c_str(), 0700);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_old = old ? old : "";
        m_hadOld = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadOld)
            ::setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(m_dir);
    }

    // A child program that appends its arguments to a file, then ends the way
    // the n-th line of `endings` says: "segv", "abort" or an exit code.
    fs::path writeChild(const std::vector<std::string>& endings)
    {
        const fs::path script = m_dir / "child.sh";
        std::ofstream out(script.string());
        out << "#!/bin/sh\n"
            << "echo \"$*\" >> '" << (m_dir / "runs").string() << "'\n"
            << "n=$(wc -l < '" << (m_dir / "runs").string() << "')\n"
            << "case $n in\n";
        for (size_t i = 0; i < endings.size(); ++i) {
            out << "  " << i + 1 << ") ";
            if (endings[i] == "segv")
                out << "kill -SEGV $$ ;;\n";
            else if (endings[i] == "abort")
                out << "kill -ABRT $$ ;;\n";
            else
                out << "exit " << endings[i] << " ;;\n";
        }
        out << "esac\nexit 0\n";
        out.close();
        ::chmod(script.c_str(), 0700);
        return script;
    }
    std::vector<std::string> runs()
    {
        std::vector<std::string> lines;
        std::ifstream in((m_dir / "runs").string());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

using NamedMutexTest = RuntimeFolder;
using WatchdogTest = RuntimeFolder;

TEST(CrashBackoff, DoublesAfterQuickCrashesAndResetsAfterALongRun)
{
    struct Step {
        milliseconds ranFor, delay;
    };
    const std::vector<Step> steps = {
        {milliseconds(20000), milliseconds(0)}, // ran for a while: at once
        {milliseconds(100), milliseconds(1000)}, {milliseconds(100), milliseconds(2000)},
        {milliseconds(9999), milliseconds(4000)}, {milliseconds(0), milliseconds(8000)},
        {milliseconds(0), milliseconds(16000)}, {milliseconds(0), milliseconds(32000)},
        {milliseconds(0), milliseconds(60000)}, {milliseconds(0), milliseconds(60000)},
        {milliseconds(10000), milliseconds(0)}, // ran for 10 s: the delay starts again
        {milliseconds(5), milliseconds(1000)},
    };
    yul::CrashBackoff backoff;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(backoff.next(steps[i].ranFor), steps[i].delay);
    }
}

TEST_F(WatchdogTest, RestartsCrashedChildrenWithOneMoreRestartedEach)
{
    // Crashes by signal and by an exit code other than 0/1 count; exit 0 ends it.
    const fs::path child = writeChild({"segv", "2", "abort", "0"});
    std::vector<milliseconds> sleeps;
    auto now = std::chrono::steady_clock::time_point();
    yul::YulWatchdog watchdog(
        child.string(), "--instance", [&] { return now; }, [&](milliseconds d) { sleeps.push_back(d); });
    ASSERT_TRUE(watchdog.acquireMutex());
    watchdog.run();

    const std::vector<std::string> expected = {"--instance", "--instance --restarted",
                                               "--instance --restarted --restarted",
                                               "--instance --restarted --restarted --restarted"};
    EXPECT_EQ(runs(), expected);
    // Every crash came at once after the start (the clock never moved): growing delays.
    EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000), milliseconds(4000)}));
}

TEST_F(WatchdogTest, ExitOneIsANormalEndAndALongRunRestartsAtOnce)
{
    const fs::path child = writeChild({"segv", "1"});
    std::vector<milliseconds> sleeps;
    auto now = std::chrono::steady_clock::time_point();
    // Each reading of the clock is a minute later: every child "ran" a minute.
    yul::YulWatchdog watchdog(
        child.string(), "--instance",
        [&] {
            now += std::chrono::minutes(1);
            return now;
        },
        [&](milliseconds d) { sleeps.push_back(d); });
    ASSERT_TRUE(watchdog.acquireMutex());
    watchdog.run();
    EXPECT_EQ(runs(), (std::vector<std::string>{"--instance", "--instance --restarted"}));
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(WatchdogTest, OneWatchdogPerSession)
{
    yul::YulWatchdog first("/bin/true", "--instance");
    yul::YulWatchdog second("/bin/true", "--instance");
    EXPECT_TRUE(first.acquireMutex());
    EXPECT_FALSE(second.acquireMutex());

    yul::YulAppInstance instance;
    yul::YulAppInstance other;
    EXPECT_TRUE(instance.isFirstInstance());
    EXPECT_FALSE(other.isFirstInstance());
}

TEST_F(NamedMutexTest, RefusesALockFolderOthersCanWrite)
{
    ::chmod(m_dir.c_str(), 0777);
    yul::NamedMutex mutex;
    EXPECT_FALSE(mutex.create("Open"));
    EXPECT_TRUE(yul::NamedMutex::lockFolder().empty());
    ::chmod(m_dir.c_str(), 0700);
    EXPECT_TRUE(mutex.create("Open"));
}

// Without a runtime folder (su, startx, VNC sessions) the locks live in an
// owner-only folder under the user's own data folder, which no other user can
// make first.
TEST_F(NamedMutexTest, WithoutRuntimeFolderTheLocksLiveInTheDataFolder)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    yul::test::ScopedEnv data("XDG_DATA_HOME", (m_dir / "data").string());
    const fs::path agentFolder = m_dir / "data" / "TandrelDocumentEditor";
    yul::NamedMutex mutex;
    ASSERT_TRUE(mutex.create("Data"));
    EXPECT_EQ(mutex.file(), agentFolder / "locks" / "Data.lock");
    for (const fs::path& folder : {agentFolder, agentFolder / "locks"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        EXPECT_EQ(st.st_uid, getuid()) << folder;
    }
    yul::NamedMutex second;
    EXPECT_FALSE(second.create("Data"));

    // A lock folder others can write in is refused there too.
    mutex.release();
    ::chmod((agentFolder / "locks").c_str(), 0777);
    EXPECT_FALSE(second.create("Data"));
    EXPECT_TRUE(second.file().empty());
}

// Another local user who makes /tmp/tandrel-<uid> before the user logs in must
// not keep the user's watchdog and agent from starting. The test acts as two
// users other than itself, so it needs root.
TEST(NamedMutexOtherUserTest, AFolderAnotherUserMadeInTmpDoesNotStopTheAgent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two other users";
    // A user without a /tmp/tandrel-<uid> yet, and a second user who makes it.
    uid_t user = 0;
    for (uid_t candidate = 61000; candidate < 61100 && user == 0; ++candidate)
        if (!fs::exists(fs::symlink_status("/tmp/tandrel-" + std::to_string(candidate))))
            user = candidate;
    ASSERT_NE(user, 0u);
    const uid_t squatter = user + 1000;
    const fs::path squatted = "/tmp/tandrel-" + std::to_string(user);
    ASSERT_EQ(::mkdir(squatted.c_str(), 0755), 0);
    ASSERT_EQ(::chown(squatted.c_str(), squatter, squatter), 0);

    yul::test::TempFolder scratch("namedmutex-user");
    ::chmod(scratch.path().c_str(), 0755);
    const fs::path home = scratch.path() / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), user, user), 0);

    enum Fault { NoUser = 1, NoWatchdog = 2, NoInstance = 4, WrongFolder = 8, NotExclusive = 16 };
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(NoUser);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        int faults = 0;
        yul::YulWatchdog watchdog("/bin/true", "--instance");
        if (!watchdog.acquireMutex())
            faults |= NoWatchdog;
        yul::YulAppInstance instance;
        if (!instance.isFirstInstance())
            faults |= NoInstance;
        if (instance.lockFile().parent_path() != home / "data" / "TandrelDocumentEditor" / "locks")
            faults |= WrongFolder;
        yul::YulAppInstance second;
        if (second.isFirstInstance())
            faults |= NotExclusive;
        ::_exit(faults);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove(squatted);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int faults = WEXITSTATUS(status);
    EXPECT_EQ(faults & NoUser, 0) << "could not become the test user";
    EXPECT_EQ(faults & NoWatchdog, 0) << "the watchdog could not take its mutex";
    EXPECT_EQ(faults & NoInstance, 0) << "the agent instance could not take its mutex";
    EXPECT_EQ(faults & WrongFolder, 0) << "the lock is not in the user's data folder";
    EXPECT_EQ(faults & NotExclusive, 0) << "a second instance took the mutex too";
}

} // namespace
