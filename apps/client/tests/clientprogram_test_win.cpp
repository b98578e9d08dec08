// The agent program's roles under wine, as the session starts it: the command
// line chooses the role exactly; one watchdog and one agent run per session
// however often the program is started; an agent that crashes is started again
// by its watchdog from the program's own path; the session's end and a close request (taskkill without /f)
// stop the agent in order and the watchdog with it. The agent's log lies in the
// test's own data folder.
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "win/tests/startedprogram_win.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using win::test::StartedProgram;

const wchar_t kSessionWindowClass[] = L"TandrelDocumentEditorClientSession";
// The exception code of an access violation: how a crashed agent ends.
const DWORD kAccessViolation = 0xC0000005;

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return predicate();
}

struct ProgramProcess {
    DWORD pid;
    DWORD parent;
};

// The running processes of the program, from a process snapshot.
std::vector<ProgramProcess> programProcesses()
{
    const std::wstring name = fs::path(CLIENT_PROGRAM).filename().wstring();
    std::vector<ProgramProcess> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0)
            found.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    CloseHandle(snapshot);
    return found;
}

// The agent the watchdog runs: the program's process started by it; 0 when none.
DWORD agentOf(DWORD watchdog)
{
    for (const ProgramProcess& p : programProcesses())
        if (p.parent == watchdog)
            return p.pid;
    return 0;
}

// The full path of a process's program (UTF-8); empty when it cannot be asked.
std::string imagePathOf(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return std::string();
    wchar_t path[32768];
    DWORD size = 32768;
    const bool ok = QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
    CloseHandle(process);
    return ok ? boost::nowide::narrow(std::wstring(path, size)) : std::string();
}

bool samePath(const fs::path& a, const std::string& b)
{
    boost::system::error_code ec;
    return !b.empty() && fs::equivalent(a, fs::path(b), ec) && !ec;
}

// The hidden top-level window through which the agent hears the session's end.
HWND sessionWindowOf(DWORD pid)
{
    for (HWND w = FindWindowExW(nullptr, nullptr, kSessionWindowClass, nullptr); w;
         w = FindWindowExW(nullptr, w, kSessionWindowClass, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid)
            return w;
    }
    return nullptr;
}

class ClientProgramTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Nothing of the program outlives a test, whatever failed.
        for (const ProgramProcess& p : programProcesses()) {
            if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.pid)) {
                TerminateProcess(h, 99);
                WaitForSingleObject(h, 5000);
                CloseHandle(h);
            }
        }
        if (HasFailure())
            std::cerr << "Agent log:\n" << logText() << "\n";
    }

    std::wstring program() const { return fs::path(CLIENT_PROGRAM).wstring(); }
    // A copy of the program in a folder whose name is beyond ASCII, as an
    // installation folder's may be.
    fs::path programCopy() const
    {
        const fs::path folder = m_folder.path() / "Programme \xC3\xBC \xE2\x82\xAC";
        fs::create_directories(folder);
        const fs::path copy = folder / fs::path(CLIENT_PROGRAM).filename();
        fs::copy_file(CLIENT_PROGRAM, copy, fs::copy_options::overwrite_existing);
        return copy;
    }
    fs::path logFile() const { return m_folder.path() / "TandrelDocumentEditor" / "logs" / "kiv_client.log"; }
    std::string logText() const { return fs::exists(logFile()) ? yul::test::readFile(logFile()) : std::string(); }
    size_t logged(const std::string& text) const
    {
        const std::string log = logText();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++count;
        return count;
    }
    bool waitForLog(const std::string& text, size_t count, std::chrono::milliseconds timeout) const
    {
        return eventually([&] { return logged(text) >= count; }, timeout);
    }

private:
    const yul::test::TempFolder m_folder{"client-program"};
    const yul::test::ScopedDataFolder m_dataFolder{m_folder.path()};
};

TEST_F(ClientProgramTest, ArgumentsThatOnlyLookLikeTheInstancesDoNothing)
{
    for (const char* arguments : {"--Instance", "-instance", "instance", "--instancex", "/instance"}) {
        SCOPED_TRACE(arguments);
        StartedProgram started(program(), arguments);
        ASSERT_TRUE(started.started());
        DWORD code = 99;
        ASSERT_TRUE(started.endsWithin(10s, code));
        EXPECT_EQ(0u, code);
    }
    EXPECT_FALSE(fs::exists(logFile())) << "none of them started an agent";
}

TEST_F(ClientProgramTest, OneWatchdogAndOneAgentRunAndACrashedAgentIsStartedAgain)
{
    // The watchdog starts the very program it runs, wherever that lies.
    const fs::path copy = programCopy();
    StartedProgram watchdog(copy.wstring(), "");
    ASSERT_TRUE(watchdog.started());
    ASSERT_TRUE(waitForLog("Starting IPC monitor", 1, 60s));
    const DWORD agent = agentOf(watchdog.pid());
    ASSERT_NE(0u, agent);
    ASSERT_NE(nullptr, sessionWindowOf(agent));
    EXPECT_TRUE(samePath(copy, imagePathOf(agent))) << imagePathOf(agent);

    // A second watchdog and a second agent of the session end at once.
    for (const char* arguments : {"", "--instance"}) {
        SCOPED_TRACE(arguments);
        StartedProgram second(program(), arguments);
        DWORD code = 99;
        ASSERT_TRUE(second.endsWithin(10s, code));
        EXPECT_EQ(0u, code);
    }
    EXPECT_EQ(2u, programProcesses().size()) << "one watchdog and one agent";
    EXPECT_EQ(1u, logged("DocumentEditor agent is started"));

    // The agent crashes: the watchdog starts it again as a restarted agent.
    HANDLE crashed = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, agent);
    ASSERT_NE(nullptr, crashed);
    TerminateProcess(crashed, kAccessViolation);
    WaitForSingleObject(crashed, 5000);
    CloseHandle(crashed);
    ASSERT_TRUE(waitForLog("INFO  root - Restarted because of crash", 1, 30s));
    ASSERT_TRUE(waitForLog("Starting IPC monitor", 2, 60s));
    const DWORD restarted = agentOf(watchdog.pid());
    EXPECT_NE(0u, restarted);
    EXPECT_NE(agent, restarted);
    EXPECT_TRUE(samePath(copy, imagePathOf(restarted))) << imagePathOf(restarted);
    EXPECT_EQ(2u, programProcesses().size());
    DWORD code = 99;
    EXPECT_FALSE(watchdog.endsWithin(0ms, code)) << "the watchdog still supervises";
}

// What the session's end and taskkill (without /f) ask of the agent's window.
TEST_F(ClientProgramTest, TheSessionsEndAndACloseRequestStopTheAgentInOrder)
{
    struct Case {
        const char* name;
        std::function<void(DWORD agent, HWND window)> end;
    };
    const Case cases[] = {
        {"session end",
         [](DWORD agent, HWND window) {
             DWORD_PTR answer = 0;
             ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 30000, &answer));
             EXPECT_EQ(TRUE, static_cast<BOOL>(answer)) << "the agent never holds the session's end up";
             // Another program refused the end: the agent goes on.
             ASSERT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, 0, SMTO_NORMAL, 30000, &answer));
             std::this_thread::sleep_for(500ms);
             EXPECT_NE(nullptr, sessionWindowOf(agent)) << "an end that did not happen stopped the agent";
             // The end is certain: the agent has stopped once its answer is in.
             ASSERT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 30000, &answer));
         }},
        {"taskkill without /f",
         [](DWORD agent, HWND) {
             StartedProgram taskkill(L"taskkill.exe", "/pid " + std::to_string(agent));
             DWORD code = 99;
             ASSERT_TRUE(taskkill.endsWithin(30s, code));
             EXPECT_EQ(0u, code);
         }},
    };
    size_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        StartedProgram watchdog(program(), "");
        ASSERT_TRUE(waitForLog("Starting IPC monitor", round, 60s));
        const DWORD agent = agentOf(watchdog.pid());
        const HWND window = sessionWindowOf(agent);
        ASSERT_NE(nullptr, window);

        c.end(agent, window);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(waitForLog("Stop IPC monitor", round, 30s)) << "the agent stopped its controller";
        DWORD code = 99;
        EXPECT_TRUE(watchdog.endsWithin(30s, code)) << "the watchdog ends with its agent";
        EXPECT_EQ(0u, code);
        EXPECT_TRUE(programProcesses().empty());
        EXPECT_EQ(0u, logged("Restarted because of crash")) << "nothing was restarted";
    }
}

} // namespace
