#include "win/processrunner.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace fs = boost::filesystem;
using win::ProcessRunner;

TEST(ProcessRunnerLinux, ExitCodesAndSignalsAreDistinguishable) {
    struct Case {
        const char* args;
        uint32_t code;
        bool signalled;
    };
    const Case cases[] = {
        {"-c \"exit 0\"", 0, false},
        {"-c \"exit 1\"", 1, false},
        {"-c \"exit 3\"", 3, false},
        {"-c \"kill -SEGV \\$\\$\"", 0x80000000u | SIGSEGV, true},
        {"-c \"kill -KILL \\$\\$\"", 0x80000000u | SIGKILL, true},
    };
    for (const auto& c : cases) {
        ProcessRunner runner("/bin/sh", c.args);
        ASSERT_EQ(runner.run(true), 0u) << c.args;
        uint32_t code = 12345;
        ASSERT_TRUE(runner.exitCode(code)) << c.args;
        EXPECT_EQ(code, c.code) << c.args;
        EXPECT_EQ(runner.killedBySignal(), c.signalled) << c.args;
    }
}

TEST(ProcessRunnerLinux, ArgumentsReachTheChildAsWords) {
    fs::path out = fs::temp_directory_path() / fs::unique_path("args-%%%%%%");
    ProcessRunner runner("/bin/sh", "-c \"printf '%s|' \\\"\\$@\\\" > " + out.string() + "\" sh 'a b' c\\\"d $HOME");
    ASSERT_EQ(runner.run(true), 0u);
    std::ifstream in(out.string());
    std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(out);
    // Quotes group, backslashes escape, and nothing is expanded.
    EXPECT_EQ(words, "a b|c\"d|$HOME|");
}

TEST(ProcessRunnerLinux, StartFailuresReturn1631) {
    EXPECT_EQ(ProcessRunner("", "").run(false), win::PROCESS_START_FAILED);
    EXPECT_EQ(ProcessRunner("/nonexistent/program", "").run(false), win::PROCESS_START_FAILED);
    EXPECT_EQ(ProcessRunner("/bin/sh", "-c \"unterminated").run(false), win::PROCESS_START_FAILED);
}

TEST(ProcessRunnerLinux, TerminateKillsARunningChildAndFailsOnAnEndedOne) {
    ProcessRunner running("/bin/sleep", "30");
    ASSERT_EQ(running.run(false), 0u);
    pid_t pid = running.processHandle();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(running.terminate(1));
    EXPECT_EQ(running.processHandle(), 0);
    EXPECT_NE(::kill(pid, 0), 0); // reaped: the pid is gone

    ProcessRunner ended("/bin/true", "");
    ASSERT_EQ(ended.run(true), 0u);
    EXPECT_FALSE(ended.terminate(1));

    ProcessRunner endedUnreaped("/bin/true", "");
    ASSERT_EQ(endedUnreaped.run(false), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(endedUnreaped.terminate(1));

    ProcessRunner never("/bin/true", "");
    EXPECT_FALSE(never.terminate(1));
}
