#pragma once

#include "relay/yulwinserviceplatform.h"

#include <log4cplus/logger.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yul {

// Generic service shell: installs and removes a service, and runs it under the
// service dispatcher with the state transitions the manager expects.
class YulWinServiceBase {
public:
    // platform: the service manager to use; empty for the one of this system.
    YulWinServiceBase(const std::string& serviceName, bool canStop, bool canShutdown, bool canPauseContinue,
                      std::shared_ptr<IYulWinServicePlatform> platform = nullptr);
    virtual ~YulWinServiceBase();
    YulWinServiceBase(const YulWinServiceBase&) = delete;
    YulWinServiceBase& operator=(const YulWinServiceBase&) = delete;

    bool install(const std::string& displayName, uint32_t startType, const std::vector<std::string>& dependencies,
                 const std::string& account, const std::string& password);
    // Stops the service if it runs, then deletes it.
    void uninstall();

    // Hands the service to the dispatcher; returns once it has stopped. False when
    // the dispatcher could not run (lastDispatcherError() tells why).
    static bool runService(YulWinServiceBase* service);
    static uint32_t lastDispatcherError();

    // Entry points the dispatcher calls.
    static void ServiceMain(int argc, char** argv);
    static void ServiceCtrlHandler(uint32_t control);

    void Start(int argc, char** argv);
    void Stop();
    void Pause();
    void Continue();
    void Shutdown();

    void setServiceStatus(uint32_t state, uint32_t win32ExitCode = 0, uint32_t waitHint = 0);

    const std::string& serviceName() const { return m_serviceName; }
    const ServiceStatus& status() const { return m_status; }

protected:
    virtual void OnStart(int argc, char** argv);
    virtual void OnStop();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();

    IYulWinServicePlatform& platform() { return *m_platform; }

private:
    log4cplus::Logger m_logger;
    std::string m_serviceName;
    ServiceStatus m_status;
    bool m_statusHandle = false; // the control handler is registered
    std::shared_ptr<IYulWinServicePlatform> m_platform;
};

} // namespace yul
