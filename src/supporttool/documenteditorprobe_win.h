#pragma once

#include "supporttool/idocumenteditorprobe.h"

#include <log4cplus/logger.h>

namespace yul {

// The product probe on Windows:
//  - processes come from the system's process snapshot (CreateToolhelp32Snapshot),
//    matched by their executable file name exactly, case included;
//  - listening ports are the rows of the IPv4 TCP table (GetTcpTable2, sorted)
//    in the listening state whose owning process is the one asked about;
//  - the service state is the service control manager's (OpenSCManagerW,
//    OpenServiceW, QueryServiceStatusEx);
//  - names are resolved with the sockets library (IPv4, stream, TCP) and the
//    address turned into text with WSAAddressToStringW.
class DocumentEditorProbeWin : public IDocumentEditorProbe {
public:
    DocumentEditorProbeWin();

    std::vector<ProcessEntry> findProcesses(const std::string& programName) override;
    std::vector<uint16_t> listeningPorts(int pid) override;
    bool queryService(const std::string& serviceName, int& state, int& pid) override;
    std::string resolveAddress(const std::string& hostName) override;

private:
    log4cplus::Logger m_logger;
};

} // namespace yul
