// Finds the agent instance (the process of the given program whose parent is
// a process of the same program: the watchdog's child) and, on request, makes
// it crash as a program fault would: a thread of its own that starts at address
// zero ends the process with an access violation.
//
//   instancecrash find <program.exe>    prints "<pid>"
//   instancecrash crash <program.exe>   prints "<pid>", then crashes it
// Exit code 0 on success, 1 when no such process runs, 2 on a usage error,
// 3 when the process cannot be reached.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <map>

namespace {

// The pid of a process named `image` whose parent is named `image` too: the
// watchdog's child. A watchdog supervises one instance at a time.
DWORD findChildOfSameProgram(const wchar_t* image) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    std::map<DWORD, DWORD> parents; // pid → parent pid, processes of `image` only
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, image) == 0)
            parents[entry.th32ProcessID] = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    for (const auto& p : parents) {
        if (parents.count(p.second))
            return p.first;
    }
    return 0;
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 3 || (wcscmp(argv[1], L"find") != 0 && wcscmp(argv[1], L"crash") != 0)) {
        std::fprintf(stderr, "usage: instancecrash find|crash <program.exe>\n");
        return 2;
    }
    const bool crash = wcscmp(argv[1], L"crash") == 0;
    const DWORD pid = findChildOfSameProgram(argv[2]);
    LocalFree(argv);
    if (pid == 0) {
        std::fprintf(stderr, "no instance under a watchdog\n");
        return 1;
    }
    std::printf("%lu\n", static_cast<unsigned long>(pid));
    std::fflush(stdout);
    if (!crash)
        return 0;
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                     PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                                 FALSE, pid);
    if (!process) {
        std::fprintf(stderr, "cannot open process %lu: %lu\n", static_cast<unsigned long>(pid), GetLastError());
        return 3;
    }
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, nullptr, nullptr, 0, nullptr);
    if (!thread) {
        std::fprintf(stderr, "cannot start a thread in %lu: %lu\n", static_cast<unsigned long>(pid), GetLastError());
        CloseHandle(process);
        return 3;
    }
    CloseHandle(thread);
    // The process ends with the fault's code; its exit code is printed for the log.
    DWORD code = 0;
    if (WaitForSingleObject(process, 30000) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code))
        std::printf("exit 0x%08lx\n", static_cast<unsigned long>(code));
    CloseHandle(process);
    return 0;
}
