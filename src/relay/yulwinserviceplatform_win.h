#pragma once

#include "relay/yulwinserviceplatform.h"

#include <log4cplus/logger.h>

#include <string>

namespace yul {

// Services on Windows: the service control manager itself.
//
// Manager: the operations open the manager of the local machine and the named
// service as they need them and keep the handles until the object goes.
// Dispatcher: StartServiceCtrlDispatcherW with the one service of the process;
// its ServiceMain and control handler hand their UTF-8 arguments and control
// codes to the functions the service host gave.
class YulWinServicePlatformWin : public IYulWinServicePlatform {
public:
    YulWinServicePlatformWin();
    ~YulWinServicePlatformWin() override;

    uint32_t moduleFileName(std::string& path) override;
    uint32_t openManager() override;
    uint32_t createService(const ServiceConfig& config) override;
    uint32_t openService(const std::string& name) override;
    uint32_t controlStop(const std::string& name) override;
    bool queryState(const std::string& name, uint32_t& state) override;
    uint32_t deleteService(const std::string& name) override;
    void sleepMilliseconds(unsigned milliseconds) override;

    uint32_t runDispatcher(const std::string& name, ServiceMainFunction serviceMain) override;
    uint32_t registerControlHandler(const std::string& name, ServiceControlHandler handler) override;
    uint32_t setStatus(const ServiceStatus& status) override;

    // The command line the manager starts a service with: the executable's path,
    // quoted when it holds a space so that no shorter path is run in its place.
    static std::string binaryPathName(const std::string& executable);
    // The dependency names as the manager takes them: each name followed by a
    // zero character, then one more zero; empty for no dependencies.
    static std::wstring dependencyList(const std::vector<std::string>& names);

private:
    void closeService();
    void closeManager();
    // Opens the named service (unless it is the one open); 0 or the system's error.
    uint32_t ensureService(const std::string& name);

    log4cplus::Logger m_logger;
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
    std::string m_serviceName;
    SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
};

} // namespace yul
