#pragma once

#include <string>

namespace yul {

// Values that depend on where the product is deployed. Each has a build-time
// default and can be overridden machine-wide in the settings section
// SOFTWARE\Tandrel\TandrelDocumentEditor\Deployment.
class Deployment {
public:
    static constexpr const char* kSettingsKey = "SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment";

    // Reads the machine-wide overrides over the build defaults.
    static Deployment load();
    // The build defaults alone.
    static Deployment defaults();
    // The process-wide values, loaded once on first use.
    static const Deployment& instance();

    std::string hostUs;          // HostUs: base URL of domain code "us"
    std::string hostUs2;         // HostUs2: base URL of domain code "us2"
    std::string hostEu;          // HostEu: base URL of domain code "eu"
    std::string statisticsUrl;   // StatisticsUrl
    std::string originSuffix;    // OriginSuffix: trusted origin suffix of the relay
    std::string relayHostName;   // RelayHostName: host name in the relay's certificate
    std::string agentHostName;   // AgentHostName: Origin the agent sends to the relay
    std::string errorReportDsn;  // ErrorReportDsn
    std::string supportEmail;    // SupportEmail
    std::string relayCertificateChainFile; // RelayCertificateChainFile (PEM chain)
    std::string relayPrivateKeyFile;       // RelayPrivateKeyFile (encrypted PEM key)
    std::string relayPassPhraseFile;       // RelayPassPhraseFile
    std::string relayCaFile;               // RelayCaFile: CA the agent trusts for the relay
    std::string serviceCaFile;             // ServiceCaFile: extra CA for HTTPS to the service
    std::string connectTo;                 // ConnectTo: HOST:PORT:CONNECT-HOST:CONNECT-PORT;...
};

} // namespace yul
