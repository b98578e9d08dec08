// A process that looks like a running agent to the support tool: it listens on
// an ephemeral loopback port, writes "<pid> <port>" to the file named by its
// first argument and waits to be ended. With a second argument "child" it first
// starts a copy of itself (the worker), which writes to "<file>.child" and is
// ended with its parent (a job that kills its processes when its last handle
// goes).
// With the arguments "service <file>" it is a service of the service control
// manager instead: it listens and writes its file once it runs, and stops when
// the manager asks it to.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring g_portFile;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

// Listens on an ephemeral loopback port and tells it in the port file; false
// when something failed.
bool listenAndTell(const std::wstring& portFile) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    const std::wstring temp = portFile + L".tmp";
    FILE* out = _wfopen(temp.c_str(), L"w");
    if (!out)
        return false;
    std::fprintf(out, "%lu %d\n", GetCurrentProcessId(), ntohs(address.sin_port));
    std::fclose(out);
    return MoveFileExW(temp.c_str(), portFile.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void report(DWORD state) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_status, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
    }
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    g_status = RegisterServiceCtrlHandlerExW(L"", control, nullptr);
    if (!g_status)
        return;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report(SERVICE_START_PENDING);
    if (!listenAndTell(g_portFile)) {
        report(SERVICE_STOPPED);
        return;
    }
    report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    report(SERVICE_STOPPED);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    if (argc > 2 && std::wcscmp(argv[1], L"service") == 0) {
        g_portFile = argv[2];
        wchar_t name[] = L"";
        SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
        return StartServiceCtrlDispatcherW(table) ? 0 : 7;
    }
    const std::wstring portFile = argv[1];
    if (argc > 2 && std::wcscmp(argv[2], L"child") == 0) {
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        wchar_t self[MAX_PATH + 1] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\" \"" + portFile + L".child\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child = {};
        if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                            &startup, &child))
            return 3;
        AssignProcessToJobObject(job, child.hProcess);
        ResumeThread(child.hThread);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    if (!listenAndTell(portFile))
        return 4;
    Sleep(INFINITE);
    return 0;
}
