#pragma once

#include "relay/yulwinservicebase.h"
#include "relay/yulwinservicerelaycore.h"

#include <functional>
#include <memory>

namespace yul {

// The relay's service: starting it creates and starts the relay core, stopping it
// destroys the core.
class YulWinService : public YulWinServiceBase {
public:
    static constexpr const char* kServiceName = "TandrelDocumentEditorService";
    static constexpr const char* kDisplayName = "Tandrel Document Editor Service";
    static constexpr const char* kUsage =
        "Parameters:\n"
        " -install  to install the service.\n"
        " -remove   to remove the service.\n";

    using RelayCoreFactory = std::function<std::unique_ptr<IYulWinServiceRelayCore>()>;

    explicit YulWinService(RelayCoreFactory makeRelayCore,
                           std::shared_ptr<IYulWinServicePlatform> platform = nullptr);
    ~YulWinService() override;

    // The program's command line; returns the process exit code: 1 when the relay
    // core could not be started (so that the service manager restarts the
    // service), 0 otherwise.
    int processCommandLine(int argc, char** argv);

    bool hasRelayCore() const { return m_relayCore != nullptr; }

protected:
    void OnStart(int argc, char** argv) override;
    void OnStop() override;

private:
    std::unique_ptr<IYulWinServiceRelayCore> m_relayCore;
    RelayCoreFactory m_makeRelayCore;
    bool m_startFailed = false;
};

} // namespace yul
