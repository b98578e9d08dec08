#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace yul {

// What the product collector asks of the system: running processes, their
// listening ports, the relay service's state and a host-name lookup. Every probe
// answers "nothing" on failure.
class IDocumentEditorProbe {
public:
    // (process id, parent process id)
    typedef std::pair<int, int> ProcessEntry;

    virtual ~IDocumentEditorProbe() = default;

    // Running processes whose program file name is exactly `programName`.
    virtual std::vector<ProcessEntry> findProcesses(const std::string& programName) = 0;
    // Local ports of the process's listening IPv4 TCP sockets.
    virtual std::vector<uint16_t> listeningPorts(int pid) = 0;
    // The service's state code (1 stopped .. 7 paused) and main process id; false
    // when the service manager cannot tell.
    virtual bool queryService(const std::string& serviceName, int& state, int& pid) = 0;
    // The first IPv4 address of the host name as text; empty when it does not resolve.
    virtual std::string resolveAddress(const std::string& hostName) = 0;
};

// The probe of this system.
std::unique_ptr<IDocumentEditorProbe> systemDocumentEditorProbe();

// The agent program's file name as the system's process list shows it
// ("TandrelDocumentEditorClient.exe" on Windows, without extension on Linux).
std::string agentProgramFileName();

// Where an older per-user installation without a "Path" value put the agent
// program: Windows %LOCALAPPDATA%\TandrelDocumentEditor, Linux ~/.local/bin.
// Empty when the system cannot tell.
boost::filesystem::path olderInstallProgramFolder();

} // namespace yul
