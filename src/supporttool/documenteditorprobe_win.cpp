/*
 * Answers the product probe's questions on Windows through system calls. Processes come from a
 * Toolhelp snapshot in snapshot order and are not sorted. Ports come from the owner-aware IPv4 TCP
 * table, and the service state and pid come from the service control manager. Name resolution
 * starts and stops the sockets library on each call. Failures are logged where useful and give
 * empty results or false.
 */
#include "documenteditorprobe_win.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>
#include <log4cplus/loggingmacros.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

namespace fs = boost::filesystem;

namespace yul {

namespace {

// The table grows between asking for its size and reading it; a few attempts
// are enough unless something is very wrong.
constexpr int kTableReadAttempts = 8;

// Closes a service control handle when it leaves scope; in queryService the service handle is
// declared after the manager's, so it is closed first.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~ServiceHandle() {
        if (m_handle)
            CloseServiceHandle(m_handle);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

} // namespace

std::unique_ptr<IDocumentEditorProbe> systemDocumentEditorProbe() {
    return std::unique_ptr<IDocumentEditorProbe>(new DocumentEditorProbeWin());
}

std::string agentProgramFileName() { return "TandrelDocumentEditorClient.exe"; }

// An empty path when the local application data folder cannot be found, which tells
// readOlderInstall to skip the file check.
fs::path olderInstallProgramFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, base, CSIDL_LOCAL_APPDATA, FALSE) || !*base)
        return fs::path();
    return fs::path(base) / L"TandrelDocumentEditor";
}

DocumentEditorProbeWin::DocumentEditorProbeWin()
    : m_logger(log4cplus::Logger::getInstance("DocumentEditorProbeWin")) {}

std::vector<IDocumentEditorProbe::ProcessEntry> DocumentEditorProbeWin::findProcesses(const std::string& programName) {
    std::vector<ProcessEntry> processes;
    const std::wstring wanted = boost::nowide::widen(programName);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        LOG4CPLUS_WARN_FMT(m_logger, "No process snapshot (error %lu)", GetLastError());
        return processes;
    }
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless dwSize holds the structure's size.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (wanted == entry.szExeFile)
            processes.emplace_back(static_cast<int>(entry.th32ProcessID), static_cast<int>(entry.th32ParentProcessID));
    }
    CloseHandle(snapshot);
    return processes;
}

std::vector<uint16_t> DocumentEditorProbeWin::listeningPorts(int pid) {
    std::vector<uint16_t> ports;
    if (pid <= 0)
        return ports;
    std::vector<unsigned char> buffer;
    ULONG size = 0;
    // The first call passes no buffer only to learn the size; TRUE asks for rows sorted. Each
    // retry allows 16 extra rows, since the size it reports can be too small by the time of the
    // next call.
    ULONG result = GetTcpTable2(nullptr, &size, TRUE);
    for (int attempt = 0; attempt < kTableReadAttempts && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        // Room for rows that appear meanwhile.
        size += 16 * sizeof(MIB_TCPROW2);
        buffer.assign(size, 0);
        result = GetTcpTable2(reinterpret_cast<PMIB_TCPTABLE2>(buffer.data()), &size, TRUE);
    }
    // An empty buffer also means the first call did not report a size to read into, so there is
    // nothing to scan.
    if (result != NO_ERROR || buffer.empty()) {
        if (result != NO_ERROR)
            LOG4CPLUS_WARN_FMT(m_logger, "Cannot read the TCP table (error %lu)", static_cast<unsigned long>(result));
        return ports;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE2*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW2& row = table->table[i];
        if (row.dwOwningPid == static_cast<DWORD>(pid) && row.dwState == MIB_TCP_STATE_LISTEN)
            ports.push_back(ntohs(static_cast<u_short>(row.dwLocalPort & 0xFFFF)));
    }
    return ports;
}

bool DocumentEditorProbeWin::queryService(const std::string& serviceName, int& state, int& pid) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager.get()) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot open the service control manager (error %lu)", GetLastError());
        return false;
    }
    ServiceHandle service(OpenServiceW(manager.get(), boost::nowide::widen(serviceName).c_str(), GENERIC_READ));
    if (!service.get()) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "Cannot open the service %s (error %lu)", serviceName.c_str(), GetLastError());
        return false;
    }
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed)) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot query the service %s (error %lu)", serviceName.c_str(), GetLastError());
        return false;
    }
    // dwCurrentState is the service control manager's code, from 1 for stopped to 7 for paused,
    // which stateText describes; dwProcessId is 0 when the service is not running.
    state = static_cast<int>(status.dwCurrentState);
    pid = static_cast<int>(status.dwProcessId);
    return true;
}

std::string DocumentEditorProbeWin::resolveAddress(const std::string& hostName) {
    if (hostName.empty())
        return {};
    WSADATA data;
    // Every successful WSAStartup is matched by the WSACleanup at the end, whether or not the
    // lookup succeeds.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return {};
    std::string address;
    ADDRINFOW hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* result = nullptr;
    if (GetAddrInfoW(boost::nowide::widen(hostName).c_str(), nullptr, &hints, &result) == 0 && result) {
        // A small buffer first; the call says how much it needs when that is too small.
        std::wstring text(10, L'\0');
        DWORD length = static_cast<DWORD>(text.size());
        int rc = WSAAddressToStringW(result->ai_addr, static_cast<DWORD>(result->ai_addrlen), nullptr, &text[0], &length);
        // On WSAEFAULT the call stores the length it needs, terminator included, in `length`, so a
        // second call with a buffer of that size fits; narrowing c_str() stops at the terminator.
        if (rc != 0 && WSAGetLastError() == WSAEFAULT && length > text.size()) {
            text.assign(length, L'\0');
            rc = WSAAddressToStringW(result->ai_addr, static_cast<DWORD>(result->ai_addrlen), nullptr, &text[0],
                                     &length);
        }
        if (rc == 0)
            address = boost::nowide::narrow(text.c_str());
        FreeAddrInfoW(result);
    }
    WSACleanup();
    return address;
}

} // namespace yul
