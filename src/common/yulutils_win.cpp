#include "yulutils.h"

#include "common/datafolder.h"
#include "common/deadlinecall.h"

#include <boost/filesystem.hpp>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <lm.h>
#include <shlobj.h>
#include <wininet.h>

#include <chrono>
#include <memory>

namespace yul {

namespace fs = boost::filesystem;

namespace {

// Time allowed for the whole test: the name look-up and the connections to all
// addresses of the host together.
constexpr std::chrono::milliseconds kCheckTimeout{5000};

// Winsock for the life of the process, started on first use.
bool winsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

struct FreeAddresses {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
typedef std::unique_ptr<addrinfo, FreeAddresses> AddressList;

// The host's addresses for TCP; null when the name is unknown or time ran out.
// getaddrinfo cannot be interrupted, so the caller stops waiting at the deadline.
AddressList lookUp(const std::string& host, int port, std::chrono::steady_clock::time_point deadline) {
    return callWithDeadline<AddressList>(deadline, [host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        return AddressList(getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0 ? found : nullptr);
    });
}

class SystemConnectivityProbe : public IConnectivityProbe {
public:
    // The system's own view (InternetGetConnectedState): a LAN, modem or proxy
    // connection is configured and up.
    bool connectedState() override {
        DWORD flags = 0;
        return InternetGetConnectedState(&flags, 0) != FALSE;
    }

    CheckResult checkConnection(const std::string& host, int port) override {
        if (host.empty() || port < 0 || port > 65535)
            return CheckResult::OtherError;
        if (!winsockReady())
            return CheckResult::NotConnected;
        const auto deadline = std::chrono::steady_clock::now() + kCheckTimeout;
        // A name that cannot be looked up in time is what a lost network looks like.
        AddressList addresses = lookUp(host, port, deadline);
        if (!addresses)
            return CheckResult::NotConnected;

        bool reached = false;
        bool refused = false;
        for (const addrinfo* a = addresses.get(); a && !reached; a = a->ai_next) {
            const int error = tryConnect(a, deadline);
            reached = error == 0;
            refused = refused || error == WSAECONNREFUSED;
        }
        // A refusal comes from the server's machine: the network is there, only
        // the server said no. Like any error but "not connected", it does not
        // count as being offline.
        if (reached)
            return CheckResult::Reachable;
        return refused ? CheckResult::OtherError : CheckResult::NotConnected;
    }

private:
    // 0 when connected, else the connection's Winsock error (WSAETIMEDOUT when time ran out).
    static int tryConnect(const addrinfo* address, std::chrono::steady_clock::time_point deadline) {
        SOCKET s = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET)
            return WSAGetLastError();
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int error = connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0)
                left = std::chrono::milliseconds(0);
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval timeout{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
            // A failed connection is reported in the exception set on Windows.
            const int rc = select(0, nullptr, &writable, &failed, &timeout);
            int length = sizeof(error);
            if (rc <= 0)
                error = WSAETIMEDOUT;
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
                error = WSAGetLastError();
            else if (error == 0 && FD_ISSET(s, &failed))
                error = WSAECONNREFUSED;
        }
        closesocket(s);
        return error;
    }
};

// A folder of the shell (CSIDL_*); empty when the shell cannot say.
fs::path shellFolder(int csidl, bool create) {
    wchar_t path[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, create ? TRUE : FALSE) || !*path)
        return fs::path();
    return fs::path(path);
}

} // namespace

fs::path appDataFolder(const std::string&) {
    fs::path folder = agentDataFolder();
    if (folder.empty())
        return fs::path();
    boost::system::error_code ec;
    if (fs::is_directory(folder, ec))
        return folder;
    fs::create_directories(folder, ec);
    return ec ? fs::path() : folder;
}

fs::path desktopFolder() { return shellFolder(CSIDL_DESKTOPDIRECTORY, false); }

void osInfo(std::string& name, std::string& version, const std::string&) {
    name = "Windows";
    // The workstation service reports the real version, whatever compatibility
    // the program's manifest claims.
    LPBYTE buffer = nullptr;
    if (NetWkstaGetInfo(nullptr, 100, &buffer) != NERR_Success || !buffer)
        return;
    const WKSTA_INFO_100* info = reinterpret_cast<const WKSTA_INFO_100*>(buffer);
    const DWORD major = info->wki100_ver_major;
    const DWORD minor = info->wki100_ver_minor;
    NetApiBufferFree(buffer);
    if (major == 6 && minor == 1)
        version = "7";
    else if (major == 6 && minor == 2)
        version = "8";
    else if (major == 6 && minor == 3)
        version = "8.1";
    else
        version = std::to_string(major) + "." + std::to_string(minor);
}

uint32_t sessionId() {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
}

std::unique_ptr<IConnectivityProbe> systemConnectivityProbe() {
    return std::make_unique<SystemConnectivityProbe>();
}

} // namespace yul
