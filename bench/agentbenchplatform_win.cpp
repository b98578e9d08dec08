// The agent program started with CreateProcessW, its memory from
// GetProcessMemoryInfo. The program is taken from this benchmark's own folder
// when it was copied there (a run on a Windows PC), else from the build tree
// (apps/client beside bench).
#include "agentbenchplatform.h"

#include "common/tests/scopeddatafolder.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <string>
#include <thread>

namespace fs = boost::filesystem;

namespace agentbench {

namespace {

fs::path clientProgram()
{
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const fs::path folder = fs::path(own).parent_path();
    const fs::path name = "TandrelDocumentEditorClient.exe";
    boost::system::error_code ec;
    if (fs::is_regular_file(folder / name, ec))
        return folder / name;
    return folder.parent_path() / "apps" / "client" / name;
}

} // namespace

ProcessMemory idleAgentMemory(const fs::path& /*work*/, const fs::path& dataHome, int settleSeconds)
{
    ProcessMemory memory;
    // The agent finds its data folder through the user's shell folders.
    yul::test::ScopedDataFolder data(dataHome);
    const fs::path program = clientProgram();
    std::wstring commandLine = L"\"" + program.wstring() + L"\" --instance";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return memory;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(settleSeconds) * 1000) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters)) {
            memory.residentKb = static_cast<long>(counters.WorkingSetSize / 1024);
            memory.peakKb = static_cast<long>(counters.PeakWorkingSetSize / 1024);
            // Wine tells no private bytes (0); a real process always has some.
            if (counters.PrivateUsage > 0)
                memory.ownKb = static_cast<long>(counters.PrivateUsage / 1024);
        }
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 10000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return memory;
}

std::string machine()
{
    wchar_t name[256] = {};
    DWORD size = sizeof name;
    std::string model = "unknown processor";
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString",
                     RRF_RT_REG_SZ, nullptr, name, &size) == ERROR_SUCCESS)
        model = boost::nowide::narrow(name);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

} // namespace agentbench
