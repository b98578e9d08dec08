#include "agent/namedmutex.h"

#include "agent/tests/agentprobe.h"
#include "win/processrunner.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace fs = boost::filesystem;

namespace {

// A second process that asks for the mutex.
std::string probeProgram()
{
    return yul::test::agentProbeProgram();
}

// Runs the probe to the end and returns its exit code.
uint32_t runProbe(const std::string& arguments)
{
    win::ProcessRunner probe(probeProgram(), arguments);
    if (probe.run(true) != 0)
        return 1000;
    uint32_t code = 1001;
    probe.exitCode(code);
    return code;
}

// Mutex names of this test run only, and (on Linux) a lock folder of its own
// that the probes inherit through the environment.
class NamedMutexProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("namedmutex-%%%%-%%%%");
        fs::create_directories(m_dir);
        fs::permissions(m_dir, fs::owner_all);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadOld = old != nullptr;
        m_old = old ? old : "";
        setRuntimeFolder(m_dir.string());
        m_name = "TandrelTest_" + m_dir.filename().string();
    }
    void TearDown() override
    {
        if (m_hadOld)
            setRuntimeFolder(m_old);
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    static void setRuntimeFolder(const std::string& folder)
    {
        // Only Linux reads it; Windows keeps its mutexes in the session's namespace.
        yul::test::setProbeVariable("XDG_RUNTIME_DIR", folder);
    }
    fs::path m_dir;
    std::string m_name;
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace

TEST_F(NamedMutexProcesses, OneHolderAtATime)
{
    yul::NamedMutex first;
    ASSERT_TRUE(first.create(m_name));
    EXPECT_TRUE(first.held());
    EXPECT_FALSE(first.create(m_name)) << "a second create on the holder";

    yul::NamedMutex second;
    EXPECT_FALSE(second.create(m_name));
    EXPECT_FALSE(second.held());
    EXPECT_EQ(runProbe("try " + m_name), 1u) << "another process took a held mutex";

    yul::NamedMutex other;
    EXPECT_TRUE(other.create(m_name + "_other")) << "names are separate mutexes";

    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(runProbe("try " + m_name), 0u) << "the released mutex stayed taken";
    EXPECT_TRUE(second.create(m_name));
}

TEST_F(NamedMutexProcesses, AHolderThatIsKilledGivesItBack)
{
    const fs::path ready = m_dir / "ready";
    win::ProcessRunner holder(probeProgram(), "hold " + m_name + " \"" + ready.string() + "\"");
    ASSERT_EQ(holder.run(false), 0u);
    // The probe says when it holds the mutex; bounded so that a broken probe fails the test.
    for (int i = 0; i < 600 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(ready)) << "the probe never took the mutex";

    yul::NamedMutex mutex;
    EXPECT_FALSE(mutex.create(m_name));
    ASSERT_TRUE(holder.terminate(9));
    EXPECT_TRUE(mutex.create(m_name));
}

// A long-lived program started while the mutex is held, as the agent starts
// desktop applications, does not keep the mutex after its starter lets go.
TEST_F(NamedMutexProcesses, ProgramsStartedByTheHolderDoNotKeepIt)
{
    auto held = std::make_unique<yul::NamedMutex>();
    ASSERT_TRUE(held->create(m_name));
    win::ProcessRunner child(probeProgram(), "sleep");
    ASSERT_EQ(child.run(false), 0u);
    held.reset();

    yul::NamedMutex again;
    EXPECT_TRUE(again.create(m_name)) << "the child inherited the mutex";
    child.terminate(1);
}
