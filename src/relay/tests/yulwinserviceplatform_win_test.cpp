// The service manager of the machine itself (under wine, wine's own): services
// are created, read back through the manager's API, and deleted.
#include "relay/yulwinserviceplatform_win.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

using yul::ServiceConfig;
using yul::YulWinServicePlatformWin;

namespace {

// A service name no other test program uses at the same time.
std::string uniqueServiceName() {
    // The process id keeps names apart when test programs run at the same time.
    return "TandrelPlatformTest" + std::to_string(::GetCurrentProcessId());
}

// `found` stays false unless the manager returns the configuration.
struct InstalledConfig {
    bool found = false;
    std::string binaryPath, displayName, account;
    DWORD serviceType = 0, startType = 0, errorControl = 0;
};

// The service's configuration as the manager reports it.
InstalledConfig readConfig(const std::string& name) {
    InstalledConfig result;
    // Connect access is enough to open a service for querying its configuration.
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return result;
    SC_HANDLE service = ::OpenServiceW(manager, boost::nowide::widen(name).c_str(), SERVICE_QUERY_CONFIG);
    if (service) {
        DWORD size = 0;
        ::QueryServiceConfigW(service, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (size && ::QueryServiceConfigW(service, config, size, &size)) {
            result.found = true;
            result.binaryPath = boost::nowide::narrow(config->lpBinaryPathName);
            result.displayName = boost::nowide::narrow(config->lpDisplayName);
            // The start name may be null, which is read as an empty account.
            result.account = config->lpServiceStartName ? boost::nowide::narrow(config->lpServiceStartName) : "";
            result.serviceType = config->dwServiceType;
            result.startType = config->dwStartType;
            result.errorControl = config->dwErrorControl;
        }
        ::CloseServiceHandle(service);
    }
    ::CloseServiceHandle(manager);
    return result;
}

} // namespace

// Round trip: create, read back through the manager, refuse a duplicate, see the stopped state,
// get a refused stop and delete. A new platform instance must then fail to open the name.
TEST(YulWinServicePlatformWin, CreatesFindsStopsAndDeletesAService) {
    const std::string name = uniqueServiceName();
    ServiceConfig config;
    config.name = name;
    config.displayName = "Tandrel Platform Test Ü";
    config.startType = SERVICE_DEMAND_START;
    config.binaryPath = "C:\\Program Files\\Tandrel Test\\TandrelDocumentEditorService.exe";

    YulWinServicePlatformWin platform;
    ASSERT_EQ(platform.openManager(), 0u);
    ASSERT_EQ(platform.createService(config), 0u);
    const InstalledConfig installed = readConfig(name);
    ASSERT_TRUE(installed.found);
    // Quoted: unquoted, "C:\Program.exe" would be started in its place.
    EXPECT_EQ(installed.binaryPath, "\"" + config.binaryPath + "\"");
    EXPECT_EQ(installed.displayName, config.displayName);
    EXPECT_EQ(installed.serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(installed.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(installed.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    // No account was set, and the manager reports LocalSystem.
    EXPECT_EQ(installed.account, "LocalSystem");

    // A second installation is refused with the manager's own error.
    ASSERT_EQ(platform.openManager(), 0u);
    EXPECT_EQ(platform.createService(config), static_cast<uint32_t>(ERROR_SERVICE_EXISTS));

    EXPECT_EQ(platform.openService(name), 0u);
    uint32_t state = 0;
    ASSERT_TRUE(platform.queryState(name, state));
    EXPECT_EQ(state, static_cast<uint32_t>(SERVICE_STOPPED));
    EXPECT_EQ(platform.controlStop(name), static_cast<uint32_t>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(platform.deleteService(name), 0u);

    // A fresh instance, so no handle kept by the first one can affect the lookup.
    YulWinServicePlatformWin after;
    ASSERT_EQ(after.openManager(), 0u);
    EXPECT_EQ(after.openService(name), static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_FALSE(readConfig(name).found);
}

// The cases show that only an unquoted path with a space gets quotes. Dependencies become a list
// in which each name ends in a null and a final null closes the list: 5+1+7+1+1 gives the 15
// characters, plus the literal's own terminator counted in 16.
TEST(YulWinServicePlatformWin, CommandLineAndDependencyListAreInTheManagersForm) {
    struct Case {
        const char* executable;
        const char* commandLine;
    } cases[] = {
        {"C:\\Tandrel\\service.exe", "C:\\Tandrel\\service.exe"},
        {"C:\\Program Files\\Tandrel\\service.exe", "\"C:\\Program Files\\Tandrel\\service.exe\""},
        {"\"C:\\Program Files\\Tandrel\\service.exe\"", "\"C:\\Program Files\\Tandrel\\service.exe\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YulWinServicePlatformWin::binaryPathName(c.executable), c.commandLine);

    EXPECT_TRUE(YulWinServicePlatformWin::dependencyList({}).empty());
    EXPECT_EQ(YulWinServicePlatformWin::dependencyList({"Tcpip", "Dnscache"}), std::wstring(L"Tcpip\0Dnscache\0\0", 16));
}

// Outside the service manager, runDispatcher fails with the controller-connect error and never
// calls the main function. mainRan is static so the lambda can set it without capturing.
TEST(YulWinServicePlatformWin, DispatcherOutsideTheManagerFailsAndModuleNameIsThisProgram) {
    YulWinServicePlatformWin platform;
    static bool mainRan = false;
    const uint32_t error = platform.runDispatcher(uniqueServiceName(), [](int, char**) { mainRan = true; });
    EXPECT_EQ(error, static_cast<uint32_t>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    EXPECT_FALSE(mainRan);

    std::string path;
    ASSERT_EQ(platform.moduleFileName(path), 0u);
    // The module file name is the test executable's own path.
    EXPECT_EQ(boost::filesystem::path(path).filename().string(), "service_tests.exe");
    EXPECT_TRUE(boost::filesystem::exists(path));
}
