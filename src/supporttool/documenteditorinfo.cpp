/*
 * Works out how the product is installed and whether it runs, then turns the findings into text.
 * collect() fills every member: it tries the per-user client key, then the per-machine one, then
 * the server-edition key, then the older key, and only for a found installation looks up the log
 * file, the service and the agent processes through the injected probe. It always resolves the
 * relay host name. text(), detailedReport() and dump() only read those members, so they show
 * defaults until collect() has run. The default constructor uses the platform's own probe.
 */
#include "documenteditorinfo.h"

#include "common/datafolder.h"
#include "common/deployment.h"
#include "supporttool/supportarchive.h"

#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>


namespace fs = boost::filesystem;

namespace yul {

namespace {

// Joins the numbers with ", ", e.g. {8080, 8443} gives "8080, 8443"; an empty list gives an empty
// string.
template <typename T>
std::string joined(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(value);
    }
    return text;
}

} // namespace

DocumentEditorInfo::DocumentEditorInfo() : DocumentEditorInfo(systemDocumentEditorProbe()) {}

DocumentEditorInfo::DocumentEditorInfo(std::unique_ptr<IDocumentEditorProbe> probe)
    : m_logger(log4cplus::Logger::getInstance("DocumentEditorInfo")), m_probe(std::move(probe)) {}

// Reads into temporaries and copies both values out only when the key opens, both strings read and
// the path exists, so a failed key leaves the caller's version and path untouched for the next key
// to try.
bool DocumentEditorInfo::readInstall(win::RegistryRoot root, const std::string& keyPath, std::string& version,
                                     std::string& path) {
    win::RegistryKey key(root, keyPath);
    std::string readVersion;
    std::string readPath;
    if (!key.open() || !key.readString("Version", readVersion) || !key.readString("Path", readPath))
        return false;
    boost::system::error_code ec;
    if (!fs::exists(readPath, ec))
        return false;
    version = readVersion;
    path = readPath;
    return true;
}

// An older key counts as found with a "Path" value, or without one when the agent program lies in
// the platform's older install folder. "Uninstall" stands in for a missing "Version". A false
// result may still have written m_version.
bool DocumentEditorInfo::readOlderInstall() {
    win::RegistryKey key(win::RegistryRoot::CurrentUser, kOlderKey);
    if (!key.open())
        return false;
    if (!key.readString("Version", m_version))
        key.readString("Uninstall", m_version);
    if (key.readString("Path", m_path))
        return true;
    const fs::path folder = olderInstallProgramFolder();
    const std::string program = agentProgramFileName();
    boost::system::error_code ec;
    if (!folder.empty() && fs::exists(folder / program, ec)) {
        m_path = (folder / program).string();
        return true;
    }
    return false;
}

// Always returns true; a missing installation is reported through m_found rather than a failure.
// The first matching key decides the edition flags, so at most one of m_perMachine and
// m_serverEdition is set.
bool DocumentEditorInfo::collect() {
    if (readInstall(win::RegistryRoot::CurrentUser, kClientKey, m_version, m_path)) {
        m_found = true;
    } else if (readInstall(win::RegistryRoot::LocalMachine, kClientKey, m_version, m_path)) {
        m_found = m_perMachine = true;
    } else if (readInstall(win::RegistryRoot::LocalMachine, kServerEditionKey, m_version, m_path)) {
        m_found = m_serverEdition = true;
    } else {
        m_found = readOlderInstall();
    }

    if (m_found) {
        fs::path dataFolder = agentDataFolder();
        boost::system::error_code ec;
        if (!dataFolder.empty() && fs::exists(dataFolder / "logs" / kLogFileName, ec))
            m_logFile = (dataFolder / "logs" / kLogFileName).string();

        if (m_serverEdition) {
            // On the server edition only the service is examined for ports, and the agent
            // processes are just listed, without pairing them. A failed query sets state and pid
            // to 0, which stateText shows as an unknown state.
            if (m_probe->queryService(kServiceName, m_serviceState, m_servicePid)) {
                m_servicePorts = m_probe->listeningPorts(m_servicePid);
            } else {
                m_serviceState = 0;
                m_servicePid = 0;
            }
            m_agents = m_probe->findProcesses(agentProgramFileName());
            m_launched = !m_agents.empty();
        } else {
            collectAgents();
        }
    }

    m_resolvedAddress = m_probe->resolveAddress(Deployment::instance().relayHostName);
    LOG4CPLUS_DEBUG_FMT(m_logger, "Installation found: %d, agents: %d", m_found ? 1 : 0,
                        static_cast<int>(m_agents.size()));
    return true;
}

// Worker and supervisor are told apart only when exactly two agents run; otherwise both pids and
// the port stay 0. With (100, 1) and (200, 100) as (pid, parent), the second's parent is the
// first, so 200 is the worker and 100 the supervisor. In every other pairing the first entry is
// taken as the worker. The supervisor's ports are used when the worker listens on none.
void DocumentEditorInfo::collectAgents() {
    m_agents = m_probe->findProcesses(agentProgramFileName());
    m_launched = !m_agents.empty();
    if (m_agents.size() != 2)
        return;
    // The watchdog starts the working instance: the child is the worker.
    const auto& first = m_agents[0];
    const auto& second = m_agents[1];
    bool secondIsWorker = first.second != second.first && second.second == first.first;
    m_workerPid = secondIsWorker ? second.first : first.first;
    m_supervisorPid = secondIsWorker ? first.first : second.first;

    std::vector<uint16_t> ports = m_probe->listeningPorts(m_workerPid);
    if (ports.empty())
        ports = m_probe->listeningPorts(m_supervisorPid);
    m_agentPort = ports.empty() ? 0 : ports.front();
}

// The server edition takes precedence; an older installation never sets m_perMachine and so reads
// as per-user.
std::string DocumentEditorInfo::editionSuffix() const {
    if (m_serverEdition)
        return " (Server Edition)";
    return m_perMachine ? " (PerMachine)" : " (PerUser)";
}

std::string DocumentEditorInfo::resolvedText() const {
    return m_resolvedAddress.empty() ? "failed to resolve" : m_resolvedAddress;
}

std::string DocumentEditorInfo::text() const {
    if (!m_found)
        return "not found";
    return "version:" + m_version + editionSuffix() + " " + (m_launched ? "(launched)" : "(not launched)") + "\r\n" +
           Deployment::instance().relayHostName + " resolve to:" + resolvedText();
}

// Codes 1 to 7 are those both probes report; 0, set when the service query fails, and any other
// value fall to the default text.
std::string DocumentEditorInfo::stateText(int state) {
    switch (state) {
    case 1: return "The service is stopped";
    case 2: return "The service is starting";
    case 3: return "The service is stopping";
    case 4: return "The service is running";
    case 5: return "The service is about to continue";
    case 6: return "The service is pausing";
    case 7: return "The service is paused";
    default: return "The service in unknown state";
    }
}

std::string DocumentEditorInfo::detailedReport() const {
    if (!m_found)
        return "Tandrel Document Editor not found!";
    std::string report = "# Document Editor\r\n";
    report += "Version:\t" + m_version + editionSuffix() + "\r\n";
    report += "Path:\t" + m_path + "\r\n";
    report += "Logs:\t" + m_logFile + "\r\n";
    if (m_serverEdition) {
        std::vector<int> pids;
        for (const auto& agent : m_agents)
            pids.push_back(agent.first);
        report += "Document Editor Service\r\n";
        report += "State:\t" + stateText(m_serviceState) + "\r\n";
        report += "Pid:\t" + std::to_string(m_servicePid) + "\r\n";
        report += "Ports:\t" + joined(m_servicePorts) + "\r\n";
        report += "Document Editor Clients\r\n";
        report += "Pids:\t" + joined(pids) + "\r\n";
    } else if (m_launched) {
        report += "Status:\tlaunched\r\n";
        report += "\tWPID:\t" + std::to_string(m_supervisorPid) + "\r\n";
        report += "\tDEPID:\t" + std::to_string(m_workerPid) + "\r\n";
        report += "\tPort:\t" + std::to_string(m_agentPort) + "\r\n";
    } else {
        report += "Status:\t not launched\r\n";
    }
    report += "Doceditor resolve result: " + resolvedText() + "\r\n";
    return report;
}

// Writes the report into "<folder>/Document Editor"; an already existing directory is used as it
// is. A failed copy of the log file is only logged, and the result is still true.
bool DocumentEditorInfo::dump(const fs::path& folder) {
    const fs::path target = folder / name();
    boost::system::error_code ec;
    fs::create_directory(target, ec);
    if (ec || !fs::is_directory(target, ec))
        return false;
    writeReportFile(target / (name() + ".txt"), detailedReport());
    if (!m_logFile.empty()) {
        fs::path log(m_logFile);
        fs::copy_file(log, target / log.filename(), fs::copy_option::overwrite_if_exists, ec);
        if (ec)
            LOG4CPLUS_WARN_FMT(m_logger, "Cannot copy %s: %s", m_logFile.c_str(), ec.message().c_str());
    }
    return true;
}

} // namespace yul
