#include "win/processrunner.h"
#include "win/tests/testchildpath.h"

#include <boost/filesystem.hpp>
#include <boost/predef/os.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace fs = boost::filesystem;
using win::ProcessRunner;

namespace {

constexpr bool kWindows = BOOST_OS_WINDOWS != 0;

// A fresh folder, removed with its contents.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix)
        : m_path(fs::temp_directory_path() / fs::unique_path(prefix + "-%%%%-%%%%")) {
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        boost::system::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string readAll(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ProcessRunner, CommandLineQuotesThePathAndKeepsArgumentsAsGiven) {
    struct Case {
        const char* path;
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        {"/usr/bin/prog", "", "\"/usr/bin/prog\""},
        {"/usr/bin/prog", "--instance", "\"/usr/bin/prog\" --instance"},
        {"C:\\Program Files\\Tandrel\\prog.exe", "--instance --restarted",
         "\"C:\\Program Files\\Tandrel\\prog.exe\" --instance --restarted"},
        {"/usr/bin/prog", " --lead", "\"/usr/bin/prog\"  --lead"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessRunner(c.path, c.args).commandLine(), c.line);
}

// A crash is an exit code other than 0 and 1, which is what the watchdog restarts on.
TEST(ProcessRunner, ExitCodesAndCrashesAreDistinguishable) {
    struct Case {
        const char* args;
        uint32_t code;
        bool crashed;
    };
    const Case cases[] = {
        {"exit 0", 0, false},
        {"exit 1", 1, false},
        {"exit 3", 3, false},
        {"exit 255", 255, false},
        // An access violation: its exception code on Windows, SIGSEGV on Linux.
        {"crash", kWindows ? 0xC0000005u : 0x80000000u | SIGSEGV, true},
    };
    const fs::path child = win::test::testChildProgram();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ProcessRunner runner(child.string(), c.args);
        ASSERT_EQ(runner.run(true), 0u);
        uint32_t code = 12345;
        ASSERT_TRUE(runner.exitCode(code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(runner.killedBySignal(), c.crashed);
    }
}

// The argument string is passed as it stands; the child splits it by its
// platform's rules (the Windows C runtime's, or a shell's on Linux).
TEST(ProcessRunner, ArgumentsReachTheChildAsWords) {
    struct Case {
        const char* args;
        const char* windowsWords;
        const char* linuxWords;
    };
    const Case cases[] = {
        {"plain two", "plain|two|", "plain|two|"},
        {"\"with space\" \"\"", "with space||", "with space||"},
        {"say\\\"hi\\\" \"a \\\"quoted\\\" word\"", "say\"hi\"|a \"quoted\" word|", "say\"hi\"|a \"quoted\" word|"},
        {"\xd0\x96\xd1\x83\xd0\xba \"\xe6\x96\x87\xe6\xa1\xa3 \xf0\x9f\x93\x84\"", "\xd0\x96\xd1\x83\xd0\xba|\xe6\x96\x87\xe6\xa1\xa3 \xf0\x9f\x93\x84|",
         "\xd0\x96\xd1\x83\xd0\xba|\xe6\x96\x87\xe6\xa1\xa3 \xf0\x9f\x93\x84|"},
        // Backslashes are plain characters on Windows unless a quote follows them.
        {"C:\\dir\\file.txt \"C:\\with space\\\\\"", "C:\\dir\\file.txt|C:\\with space\\|",
         "C:dirfile.txt|C:\\with space\\|"},
        // Single quotes group only for a shell.
        {"'x y'", "'x|y'|", "x y|"},
    };
    TempFolder folder("args");
    const fs::path out = folder.path() / "words.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove(out);
        ProcessRunner runner(win::test::testChildProgram().string(), "args " + quoted(out) + " " + c.args);
        ASSERT_EQ(runner.run(true), 0u);
        uint32_t code = 1;
        ASSERT_TRUE(runner.exitCode(code));
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(readAll(out), kWindows ? c.windowsWords : c.linuxWords);
    }
}

TEST(ProcessRunner, ProgramPathMayHoldSpacesAndNonAsciiLetters) {
    TempFolder folder("runner");
    const fs::path dir = folder.path() / "Program Files \xd0\x96 \xe6\x96\x87";
    fs::create_directories(dir);
    const fs::path child = dir / win::test::testChildProgram().filename();
    fs::copy_file(win::test::testChildProgram(), child);
    ProcessRunner runner(child.string(), "exit 7");
    ASSERT_EQ(runner.run(true), 0u);
    uint32_t code = 0;
    ASSERT_TRUE(runner.exitCode(code));
    EXPECT_EQ(code, 7u);
}

TEST(ProcessRunner, StartFailuresReturn1631) {
    TempFolder folder("runner");
    EXPECT_EQ(ProcessRunner("", "").run(false), win::PROCESS_START_FAILED);
    EXPECT_EQ(ProcessRunner((folder.path() / "missing").string(), "").run(false), win::PROCESS_START_FAILED);
    EXPECT_EQ(ProcessRunner(folder.path().string(), "").run(true), win::PROCESS_START_FAILED);
    ProcessRunner never((folder.path() / "missing").string(), "");
    uint32_t code = 0;
    EXPECT_FALSE(never.exitCode(code));
    EXPECT_FALSE(never.wait());
}

TEST(ProcessRunner, TerminateEndsARunningChildAndFailsOnAnEndedOne) {
    const std::string child = win::test::testChildProgram().string();
    ProcessRunner running(child, "sleep");
    ASSERT_EQ(running.run(false), 0u);
    EXPECT_NE(running.processHandle(), 0);
    uint32_t code = 0;
    EXPECT_FALSE(running.exitCode(code)); // still running
    EXPECT_TRUE(running.terminate(1));
    EXPECT_EQ(running.processHandle(), 0);
    EXPECT_FALSE(running.terminate(1));

    ProcessRunner waited(child, "exit 0");
    ASSERT_EQ(waited.run(true), 0u);
    EXPECT_FALSE(waited.terminate(1));
    EXPECT_EQ(waited.processHandle(), 0);

    EXPECT_FALSE(ProcessRunner(child, "").terminate(1));
}

TEST(ProcessRunner, SetArgumentsChangesTheNextStart) {
    ProcessRunner runner(win::test::testChildProgram().string(), "exit 0");
    runner.setArguments("exit 2");
    ASSERT_EQ(runner.run(true), 0u);
    uint32_t code = 0;
    ASSERT_TRUE(runner.exitCode(code));
    EXPECT_EQ(code, 2u);
    // A second start replaces the ended child.
    runner.setArguments("exit 4");
    ASSERT_EQ(runner.run(true), 0u);
    ASSERT_TRUE(runner.exitCode(code));
    EXPECT_EQ(code, 4u);
}
