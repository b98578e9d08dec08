#pragma once

#include "relay/yulwinservicecodes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yul {

// Error codes reported by the platform. Service conditions keep their Windows
// numbers; failures of the operating system map to the nearest Windows code, or to
// kErrorSystemBase | errno; a failed service-manager command is kErrorManagerCommand.
constexpr uint32_t kErrorAccessDenied = 5;              // ERROR_ACCESS_DENIED
constexpr uint32_t kErrorPathNotFound = 3;              // ERROR_PATH_NOT_FOUND
constexpr uint32_t kErrorServiceDoesNotExist = 1060;    // ERROR_SERVICE_DOES_NOT_EXIST
constexpr uint32_t kErrorCannotAcceptControl = 1061;    // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
constexpr uint32_t kErrorServiceNotActive = 1062;       // ERROR_SERVICE_NOT_ACTIVE
constexpr uint32_t kErrorControllerConnect = 1063;      // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
constexpr uint32_t kErrorNoServiceManager = 1065;       // ERROR_DATABASE_DOES_NOT_EXIST
constexpr uint32_t kErrorServiceExists = 1073;          // ERROR_SERVICE_EXISTS
constexpr uint32_t kErrorServiceNotInProcess = 1083;    // ERROR_SERVICE_NOT_IN_EXE
constexpr uint32_t kErrorManagerCommand = 0x20000001;   // the service manager's command failed
constexpr uint32_t kErrorSystemBase = 0x20010000;       // | errno

// The status record a service reports to its manager.
struct ServiceStatus {
    uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    uint32_t currentState = SERVICE_START_PENDING;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// What a service is installed with.
struct ServiceConfig {
    std::string name;
    std::string displayName;
    uint32_t startType = SERVICE_DEMAND_START;
    std::string binaryPath;
    std::vector<std::string> dependencies;
    std::string account;  // empty: the system account
    std::string password; // empty: none
};

using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceControlHandler = void (*)(uint32_t control);

// The operating system's service manager and service dispatcher, as the service
// host uses them. Every operation returns 0 on success or an error code above.
class IYulWinServicePlatform {
public:
    virtual ~IYulWinServicePlatform() = default;

    // Full path of the running executable.
    virtual uint32_t moduleFileName(std::string& path) = 0;

    // Service manager.
    virtual uint32_t openManager() = 0;
    virtual uint32_t createService(const ServiceConfig& config) = 0;
    virtual uint32_t openService(const std::string& name) = 0;
    // Asks a running service to stop; kErrorServiceNotActive when it does not run.
    virtual uint32_t controlStop(const std::string& name) = 0;
    // The service's current state; false when it cannot be read.
    virtual bool queryState(const std::string& name, uint32_t& state) = 0;
    virtual uint32_t deleteService(const std::string& name) = 0;
    virtual void sleepMilliseconds(unsigned milliseconds) = 0;

    // Dispatcher: runs serviceMain for the named service and delivers controls to
    // the registered handler; returns once the service has reported stopped.
    virtual uint32_t runDispatcher(const std::string& name, ServiceMainFunction serviceMain) = 0;
    virtual uint32_t registerControlHandler(const std::string& name, ServiceControlHandler handler) = 0;
    virtual uint32_t setStatus(const ServiceStatus& status) = 0;
};

// The platform of the system the program runs on.
std::shared_ptr<IYulWinServicePlatform> makeWinServicePlatform();

} // namespace yul
