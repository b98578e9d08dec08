/*
 * Builds the Deployment values from compiled-in macros and overlays the machine-wide registry
 * section, which instance() reads once per process.
 */
#include "deployment.h"

#include "win/registrykey.h"

namespace yul {

Deployment Deployment::defaults() {
    Deployment d;
    d.hostUs = TANDREL_HOST_US;
    d.hostUs2 = TANDREL_HOST_US2;
    d.hostEu = TANDREL_HOST_EU;
    d.statisticsUrl = TANDREL_STATISTICS_URL;
    d.originSuffix = TANDREL_ORIGIN_SUFFIX;
    d.relayHostName = TANDREL_RELAY_HOST_NAME;
    d.agentHostName = TANDREL_AGENT_HOST_NAME;
    d.errorReportDsn = TANDREL_ERROR_REPORT_DSN;
    d.supportEmail = TANDREL_SUPPORT_EMAIL;
    return d;
}

Deployment Deployment::load() {
    Deployment d = defaults();
    win::RegistryKey key(win::RegistryRoot::LocalMachine, kSettingsKey);
    // Without the settings section the build defaults are used as they are. The fields that
    // defaults() does not set, the relay and CA files and connectTo, stay empty.
    if (!key.open())
        return d;
    struct Entry {
        const char* name;
        std::string Deployment::*field;
    };
    // Each entry pairs a value name with a pointer to member, so one loop fills every field
    // through d.*entry.field.
    static const Entry entries[] = {
        {"HostUs", &Deployment::hostUs},
        {"HostUs2", &Deployment::hostUs2},
        {"HostEu", &Deployment::hostEu},
        {"StatisticsUrl", &Deployment::statisticsUrl},
        {"OriginSuffix", &Deployment::originSuffix},
        {"RelayHostName", &Deployment::relayHostName},
        {"AgentHostName", &Deployment::agentHostName},
        {"ErrorReportDsn", &Deployment::errorReportDsn},
        {"SupportEmail", &Deployment::supportEmail},
        {"RelayCertificateChainFile", &Deployment::relayCertificateChainFile},
        {"RelayPrivateKeyFile", &Deployment::relayPrivateKeyFile},
        {"RelayPassPhraseFile", &Deployment::relayPassPhraseFile},
        {"RelayCaFile", &Deployment::relayCaFile},
        {"ServiceCaFile", &Deployment::serviceCaFile},
        {"ConnectTo", &Deployment::connectTo},
    };
    for (const auto& entry : entries)
        key.readString(entry.name, d.*entry.field);
    return d;
}

const Deployment& Deployment::instance() {
    // A function-local static is initialised once and thread-safely, so this process does not see
    // later registry changes.
    static const Deployment loaded = load();
    return loaded;
}

} // namespace yul
