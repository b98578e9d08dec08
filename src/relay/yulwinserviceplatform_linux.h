#pragma once

#include "relay/yulwinserviceplatform.h"

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace yul {

// Services on Linux: the service manager is systemd and the service runs in the
// foreground of its process.
//
// Manager: a service is a system unit "<name>.service" in the unit directory
// (Description = display name, ExecStart = the executable without arguments,
// Type=notify). Creating it writes the unit and reloads systemd; a demand-start
// service is installed but not enabled. Without a running systemd (no
// /run/systemd/system) the manager cannot be opened.
//
// Dispatcher: runs ServiceMain on a thread of its own and turns SIGTERM and SIGINT
// into the stop control (shutdown when stop is not accepted), delivered on the
// dispatching thread once the service has left the start-pending state. It returns
// when the service reports stopped, or when ServiceMain ends without registering a
// control handler. Status reports reach systemd as READY=1 (running) and
// STOPPING=1 (stop pending) on $NOTIFY_SOCKET when that is set.
class YulWinServicePlatformLinux : public IYulWinServicePlatform {
public:
    struct Paths {
        boost::filesystem::path unitDirectory;    // where units are written
        boost::filesystem::path systemdRunning;   // exists while systemd runs
        std::string systemctl;                    // the systemctl program
    };
    // /etc/systemd/system (or $TANDREL_SYSTEMD_UNIT_DIR), /run/systemd/system, systemctl.
    static Paths defaultPaths();

    explicit YulWinServicePlatformLinux(Paths paths = defaultPaths());
    ~YulWinServicePlatformLinux() override;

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

    // The unit text written for a service.
    // The system user a service runs as when no account is given.
    static constexpr const char* kDefaultAccount = "tandrel-relay";
    static std::string unitText(const ServiceConfig& config);

private:
    boost::filesystem::path unitPath(const std::string& name) const;
    // Runs systemctl with the arguments; its exit status, or -1 when it could not run.
    int systemctl(const std::vector<std::string>& arguments, std::string* output = nullptr);
    void notifySystemd(const char* text);
    void wakeDispatcher();

    log4cplus::Logger m_logger;
    Paths m_paths;

    std::mutex m_mutex;
    std::string m_dispatchedName;
    bool m_dispatching = false;
    ServiceControlHandler m_handler = nullptr;
    ServiceStatus m_status;
    bool m_statusReported = false;
    int m_wakePipe[2] = {-1, -1};
};

} // namespace yul
