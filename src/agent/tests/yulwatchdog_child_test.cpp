#include "agent/yulwatchdog.h"

#include "agent/tests/agentprobe.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using std::chrono::milliseconds;

namespace {

// The watchdog supervising the stand-in agent program, which ends each run the
// way a list of endings says. Linux gets a lock folder of the test's own.
class WatchdogChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("watchdog-child-%%%%-%%%%");
        fs::create_directories(m_dir);
        fs::permissions(m_dir, fs::owner_all);
        yul::test::setProbeVariable("XDG_RUNTIME_DIR", m_dir.string());
        yul::test::setProbeVariable("TANDREL_PROBE_RUNS", (m_dir / "runs").string());
    }
    void TearDown() override
    {
        yul::test::setProbeVariable("TANDREL_PROBE_ENDINGS", "");
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::vector<std::string> runs() const
    {
        std::vector<std::string> lines;
        std::ifstream in((m_dir / "runs").string());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path m_dir;
};

} // namespace

// A crash ends the child with an exception code on Windows (0xC0000005) and a
// signal on Linux; both, and any exit code but 0 and 1, mean a restart.
TEST_F(WatchdogChild, CrashesAreRestartedUntilANormalEnd)
{
    struct Case {
        const char* endings;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {"crash,2,crash,0", {"--instance", "--instance --restarted", "--instance --restarted --restarted",
                             "--instance --restarted --restarted --restarted"}},
        {"255,1", {"--instance", "--instance --restarted"}},
        {"0", {"--instance"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endings);
        fs::remove(m_dir / "runs");
        yul::test::setProbeVariable("TANDREL_PROBE_ENDINGS", c.endings);
        std::vector<milliseconds> sleeps;
        yul::YulWatchdog watchdog(
            yul::test::agentProbeProgram(), "--instance", [] { return std::chrono::steady_clock::time_point(); },
            [&](milliseconds delay) { sleeps.push_back(delay); });
        ASSERT_TRUE(watchdog.acquireMutex());
        watchdog.run();
        EXPECT_EQ(runs(), c.runs);
        EXPECT_EQ(sleeps.size(), c.runs.size() - 1) << "one delay before every restart";
    }
}
