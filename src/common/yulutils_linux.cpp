#include "yulutils.h"

#include "common/datafolder.h"
#include "common/deadlinecall.h"
#include "win/osversion.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace yul {

namespace fs = boost::filesystem;

namespace {

// Time allowed for the whole test: the name look-up and the connections to all
// addresses of the host together.
constexpr std::chrono::milliseconds kCheckTimeout{5000};

// XDG_DESKTOP_DIR of a user-dirs.dirs file: "$HOME/sub", "$HOME" or an absolute path.
fs::path desktopFromUserDirs(const fs::path& file, const fs::path& home) {
    std::ifstream in(file.string());
    std::string line;
    fs::path found;
    while (std::getline(in, line)) {
        boost::algorithm::trim(line);
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value == "$HOME" || value == "$HOME/")
            found = home;
        else if (value.compare(0, 6, "$HOME/") == 0)
            found = home / value.substr(6);
        else if (!value.empty() && value.front() == '/')
            found = value;
    }
    return found;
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
    bool connectedState() override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return false;
        bool connected = false;
        for (ifaddrs* ifa = list; ifa && !connected; ifa = ifa->ifa_next) {
            if (!ifa->ifa_addr || (ifa->ifa_flags & IFF_LOOPBACK) || !(ifa->ifa_flags & IFF_UP))
                continue;
            connected = ifa->ifa_addr->sa_family == AF_INET || ifa->ifa_addr->sa_family == AF_INET6;
        }
        freeifaddrs(list);
        return connected;
    }

    CheckResult checkConnection(const std::string& host, int port) override {
        if (host.empty() || port < 0 || port > 65535)
            return CheckResult::OtherError;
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
            refused = refused || error == ECONNREFUSED;
        }
        // A refusal comes from the server's machine: the network is there, only
        // the server said no. Like any error but "not connected", it does not
        // count as being offline.
        if (reached)
            return CheckResult::Reachable;
        return refused ? CheckResult::OtherError : CheckResult::NotConnected;
    }

private:
    // 0 when connected, else the connection's error (ETIMEDOUT when time ran out).
    static int tryConnect(const addrinfo* address, std::chrono::steady_clock::time_point deadline) {
        int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            return errno;
        int error = connect(fd, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            int rc;
            do {
                rc = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            } while (rc < 0 && errno == EINTR);
            socklen_t length = sizeof(error);
            if (rc != 1)
                error = ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
        close(fd);
        return error;
    }
};

} // namespace

fs::path appDataFolder(const std::string&) {
    fs::path folder = agentDataFolder();
    if (folder.empty())
        return fs::path();
    boost::system::error_code ec;
    if (fs::is_directory(folder, ec))
        return folder;
    fs::create_directories(folder, ec);
    if (ec)
        return fs::path();
    fs::permissions(folder, fs::owner_all, ec);
    return folder;
}

fs::path desktopFolder() {
    const std::string home = homeDirectory();
    if (home.empty())
        return fs::path();
    fs::path configHome;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        configHome = config;
    else
        configHome = fs::path(home) / ".config";
    fs::path desktop = desktopFromUserDirs(configHome / "user-dirs.dirs", home);
    return desktop.empty() ? fs::path(home) / "Desktop" : desktop;
}

void osInfo(std::string& name, std::string& version, const std::string&) {
    name = "Linux";
    win::OsVersion os;
    if (!os.distributionVersion().empty())
        version = os.distributionVersion();
}

uint32_t sessionId() {
    return static_cast<uint32_t>(getuid());
}

std::unique_ptr<IConnectivityProbe> systemConnectivityProbe() {
    return std::make_unique<SystemConnectivityProbe>();
}

} // namespace yul
