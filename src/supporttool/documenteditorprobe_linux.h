#pragma once

#include "supporttool/idocumenteditorprobe.h"

#include <log4cplus/logger.h>

namespace yul {

// The product probe on Linux:
//  - processes come from /proc: the program file name is the base name of
//    /proc/PID/exe, the parent the fourth field of /proc/PID/stat; only the
//    user's own processes can be read without privileges;
//  - listening ports are the rows of /proc/net/tcp in state 0A whose socket
//    inode is one of the process's descriptors in /proc/PID/fd;
//  - the service state is systemd's (systemctl show of the unit);
//  - names are resolved with getaddrinfo (IPv4, stream, TCP).
class DocumentEditorProbeLinux : public IDocumentEditorProbe {
public:
    DocumentEditorProbeLinux();

    std::vector<ProcessEntry> findProcesses(const std::string& programName) override;
    std::vector<uint16_t> listeningPorts(int pid) override;
    bool queryService(const std::string& serviceName, int& state, int& pid) override;
    std::string resolveAddress(const std::string& hostName) override;

    // Maps the output of `systemctl show` (Name=value lines of LoadState,
    // ActiveState, SubState, MainPID and FreezerState) to a service state code:
    // 1 stopped, 2 starting, 3 stopping, 4 running, 5 continuing (thawing),
    // 6 pausing (freezing), 7 paused (frozen). False for a unit that is not
    // loaded or output that names no state.
    static bool parseServiceState(const std::string& showOutput, int& state, int& pid);

    // Local ports of the listening rows (state 0A) of /proc/net/tcp text whose
    // inode is in `inodes`, ordered by local address and port.
    static std::vector<uint16_t> listeningPortsOf(const std::string& tcpTable,
                                                  const std::vector<unsigned long>& inodes);

private:
    log4cplus::Logger m_logger;
};

} // namespace yul
