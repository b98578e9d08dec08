#pragma once

#include "supporttool/idocumenteditorprobe.h"
#include "supporttool/idumpedinfo.h"
#include "win/registrykey.h"

#include <log4cplus/logger.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yul {

// The product collector: how the product is installed, where its program and
// log file are, whether the relay service and the agents run and on which ports
// they listen, and whether the relay certificate's host name resolves.
//
// An installation is the client key with "Version" and "Path" in the settings
// (Windows: the registry, HKEY_CURRENT_USER per user, HKEY_LOCAL_MACHINE per
// machine; Linux: the user's and the machine-wide settings files); the agent's
// log is logs\kiv_client.log in the agent data folder.
class DocumentEditorInfo : public IDumpedInfo {
public:
    static constexpr const char* kClientKey = "SOFTWARE\\Tandrel\\TandrelDocumentEditor\\TandrelDocumentEditorClient";
    static constexpr const char* kServerEditionKey =
        "SOFTWARE\\Tandrel\\TandrelDocumentEditorSE\\TandrelDocumentEditorClient";
    static constexpr const char* kOlderKey = "SOFTWARE\\Tandrel\\TandrelDocumentEditorClient";
    static constexpr const char* kServiceName = "TandrelDocumentEditorService";
    static constexpr const char* kLogFileName = "kiv_client.log";

    DocumentEditorInfo();
    explicit DocumentEditorInfo(std::unique_ptr<IDocumentEditorProbe> probe);

    std::string name() const override { return "Document Editor"; }
    bool collect() override;
    std::string text() const override;
    bool dump(const boost::filesystem::path& folder) override;

    // The content of "Document Editor.txt".
    std::string detailedReport() const;

    // The service state's description ("The service is running" ...).
    static std::string stateText(int state);

private:
    bool readInstall(win::RegistryRoot root, const std::string& keyPath, std::string& version, std::string& path);
    bool readOlderInstall();
    void collectAgents();
    std::string editionSuffix() const;
    std::string resolvedText() const;

    log4cplus::Logger m_logger;
    std::unique_ptr<IDocumentEditorProbe> m_probe;

    std::string m_version;
    std::string m_path;
    std::string m_logFile;
    std::string m_resolvedAddress;
    bool m_found = false;
    bool m_launched = false;
    bool m_perMachine = false;
    bool m_serverEdition = false;
    int m_supervisorPid = 0;
    int m_workerPid = 0;
    uint16_t m_agentPort = 0;
    int m_servicePid = 0;
    int m_serviceState = 0;
    std::vector<uint16_t> m_servicePorts;
    std::vector<IDocumentEditorProbe::ProcessEntry> m_agents;
};

} // namespace yul
