/*
 * Answers the product probe's questions on Linux by reading the kernel's /proc tables and asking
 * systemd. Processes are found by the target of each numeric /proc entry's exe link, and their
 * parents are read from the stat file. Listening ports join two sources: the socket inodes among a
 * process's descriptors and the listening rows of /proc/net/tcp. Service state comes from the text
 * printed by systemctl show, turned into the numeric codes the Windows service manager uses. Every
 * failure yields an empty result or false rather than an error.
 */
#include "documenteditorprobe_linux.h"

#include <boost/filesystem.hpp>
#include <glib.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netdb.h>
#include <sstream>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace yul {

namespace {

// readlink does not add a terminating zero, so the length it returns builds the string; a failed
// or empty read gives "".
std::string readLink(const std::string& path) {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// The kernel's tables are read whole, up to a bound no real table comes near.
constexpr std::streamsize kMaxTableBytes = 64 * 1024 * 1024;

// Reads in 64 KiB pieces until end of file or the bound; an unreadable file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[65536];
    while (in && static_cast<std::streamsize>(text.size()) < kMaxTableBytes) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return text;
}

// The parent process id from /proc/PID/stat; the command name in parentheses may
// itself hold blanks and parentheses, so the fields are counted after the last ")".
int parentOf(int pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    return fields ? parent : 0;
}

// Each descriptor of a socket links to "socket:[N]"; strtoul parses the inode N and stops at the
// "]". A process whose descriptors cannot be read yields no inodes.
std::vector<unsigned long> socketInodes(int pid) {
    std::vector<unsigned long> inodes;
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    boost::system::error_code ec;
    for (fs::directory_iterator it(fdFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string target = readLink(it->path().string());
        if (target.compare(0, 8, "socket:[") == 0)
            inodes.push_back(std::strtoul(target.c_str() + 8, nullptr, 10));
    }
    return inodes;
}

} // namespace

std::unique_ptr<IDocumentEditorProbe> systemDocumentEditorProbe() {
    return std::unique_ptr<IDocumentEditorProbe>(new DocumentEditorProbeLinux());
}

std::string agentProgramFileName() { return "TandrelDocumentEditorClient"; }

fs::path olderInstallProgramFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) / ".local" / "bin" : fs::path();
}

DocumentEditorProbeLinux::DocumentEditorProbeLinux()
    : m_logger(log4cplus::Logger::getInstance("DocumentEditorProbeLinux")) {}

std::vector<IDocumentEditorProbe::ProcessEntry> DocumentEditorProbeLinux::findProcesses(
    const std::string& programName) {
    std::vector<int> pids;
    boost::system::error_code ec;
    // Only all-digit entries of /proc are processes. Processes whose exe link cannot be read, such
    // as other users' processes, give an empty target and are skipped. The pids are sorted before
    // their parents are read.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string exe = readLink("/proc/" + name + "/exe");
        const std::string deleted = " (deleted)";
        // A running program whose file was replaced or removed has " (deleted)" appended to its
        // link, which is cut so that its base name still matches.
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.erase(exe.size() - deleted.size());
        if (!exe.empty() && fs::path(exe).filename().string() == programName)
            pids.push_back(std::atoi(name.c_str()));
    }
    std::sort(pids.begin(), pids.end());
    std::vector<ProcessEntry> processes;
    for (int pid : pids)
        processes.emplace_back(pid, parentOf(pid));
    return processes;
}

std::vector<uint16_t> DocumentEditorProbeLinux::listeningPortsOf(const std::string& tcpTable,
                                                                 const std::vector<unsigned long>& inodes) {
    // Rows: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::vector<std::tuple<uint32_t, uint16_t>> found;
    std::istringstream lines(tcpTable);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // Lines with fewer than ten fields, such as the header row, fail to parse and are skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        size_t colon = local.find(':');
        // Only IPv4 rows fit: an eight-digit hexadecimal address, a colon at index 8 and four port
        // digits, 13 characters in all. For "00000000:1F90" the port is 0x1F90, which is 8080.
        if (state != "0A" || colon != 8 || local.size() != 13)
            continue;
        if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end())
            continue;
        char* end = nullptr;
        unsigned long address = std::strtoul(local.substr(0, 8).c_str(), &end, 16);
        unsigned long port = std::strtoul(local.c_str() + 9, nullptr, 16);
        // The address is the kernel's in-memory word; ntohl puts it in network order.
        found.emplace_back(ntohl(static_cast<uint32_t>(address)), static_cast<uint16_t>(port));
    }
    // Tuples sort by address first, then by port, which gives the order listeningPortsOf promises.
    std::sort(found.begin(), found.end());
    std::vector<uint16_t> ports;
    for (const auto& row : found)
        ports.push_back(std::get<1>(row));
    return ports;
}

// The TCP table is not read at all when the process has no socket descriptors or none can be read.
std::vector<uint16_t> DocumentEditorProbeLinux::listeningPorts(int pid) {
    if (pid <= 0)
        return {};
    std::vector<unsigned long> inodes = socketInodes(pid);
    if (inodes.empty())
        return {};
    return listeningPortsOf(readFile("/proc/net/tcp"), inodes);
}

bool DocumentEditorProbeLinux::parseServiceState(const std::string& showOutput, int& state, int& pid) {
    std::map<std::string, std::string> values;
    std::istringstream lines(showOutput);
    std::string line;
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // Missing keys are inserted as empty strings; the references stay valid because std::map never
    // moves its elements.
    const std::string& load = values["LoadState"];
    const std::string& active = values["ActiveState"];
    const std::string& freezer = values["FreezerState"];
    if (load != "loaded")
        return false;

    // Any other ActiveState, or an empty one, leaves state and pid untouched and returns false.
    int code = 0;
    if (active == "inactive" || active == "failed" || active == "maintenance")
        code = 1;
    else if (active == "activating")
        code = 2;
    else if (active == "deactivating")
        code = 3;
    else if (active == "active" || active == "reloading" || active == "refreshing")
        code = 4;
    else
        return false;
    // A frozen unit is systemd's nearest thing to a paused service.
    if (code == 4) {
        if (freezer == "freezing")
            code = 6;
        else if (freezer == "frozen")
            code = 7;
        else if (freezer == "thawing")
            code = 5;
    }
    state = code;
    // A missing or empty MainPID parses as 0.
    pid = std::atoi(values["MainPID"].c_str());
    return true;
}

bool DocumentEditorProbeLinux::queryService(const std::string& serviceName, int& state, int& pid) {
    boost::system::error_code ec;
    // That directory exists only while systemd is the running service manager; without it there is
    // nobody to ask.
    if (!fs::is_directory("/run/systemd/system", ec)) {
        LOG4CPLUS_DEBUG_FMT(m_logger, "No service manager: state of %s unknown", serviceName.c_str());
        return false;
    }
    const std::string unit = serviceName + ".service";
    const char* argv[] = {"systemctl", "show", "--property=LoadState,ActiveState,SubState,MainPID,FreezerState",
                          unit.c_str(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // The exit status is not consulted: whatever systemctl printed, including an unknown unit
    // whose LoadState is not "loaded", is left to parseServiceState to judge.
    bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                            nullptr, &status, &error);
    std::string output = out ? out : "";
    g_free(out);
    if (!ran) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot run systemctl: %s", error ? error->message : "");
        if (error)
            g_error_free(error);
        return false;
    }
    return parseServiceState(output, state, pid);
}

std::string DocumentEditorProbeLinux::resolveAddress(const std::string& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    // Only the first IPv4 result is turned into dotted text; an empty name or a failed lookup
    // gives "", which the report shows as a failure to resolve.
    if (hostName.empty() || ::getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0 || !result)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    std::string address;
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text))
        address = text;
    ::freeaddrinfo(result);
    return address;
}

} // namespace yul
