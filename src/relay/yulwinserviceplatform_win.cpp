/*
 * Backs the service host's platform interface with the Windows service control manager. The
 * manager-side calls keep at most one manager handle and one service handle open, reopening the
 * service handle when another name is asked for and closing both after a delete. createService
 * closes the manager after every attempt. The dispatcher side runs StartServiceCtrlDispatcherW,
 * whose plain-function callbacks reach the host's ServiceMain and control handler through two
 * process-wide atomics. setStatus works only between a successful registerControlHandler and the
 * end of runDispatcher, because it needs the handle that registration returns.
 */
#include "relay/yulwinserviceplatform_win.h"

#include <boost/nowide/convert.hpp>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <vector>

namespace yul {

namespace {

// The dispatcher's entry points are plain functions: they reach the service
// host's functions through these.
std::atomic<ServiceMainFunction> g_serviceMain{nullptr};
// Set by registerControlHandler and cleared when registration fails or the dispatcher returns;
// while it is null, every control is answered as not implemented.
std::atomic<ServiceControlHandler> g_controlHandler{nullptr};

// Turns the wide arguments into UTF-8 strings plus a null-terminated char* array pointing into
// them, so those pointers stay valid only during this call. A null argv gives no arguments, a null
// entry gives an empty string, and with no ServiceMain set nothing runs.
void WINAPI serviceMainTrampoline(DWORD argc, LPWSTR* argv) {
    std::vector<std::string> arguments;
    for (DWORD i = 0; i < argc && argv; ++i)
        arguments.push_back(argv[i] ? boost::nowide::narrow(argv[i]) : std::string());
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    if (ServiceMainFunction serviceMain = g_serviceMain)
        serviceMain(static_cast<int>(arguments.size()), pointers.data());
}

// Only stop, pause, continue, interrogate and shutdown reach the host's handler and are reported
// as handled; any other control, or any control before a handler is set, gets
// ERROR_CALL_NOT_IMPLEMENTED.
DWORD WINAPI controlHandlerTrampoline(DWORD control, DWORD, LPVOID, LPVOID) {
    ServiceControlHandler handler = g_controlHandler;
    if (!handler)
        return ERROR_CALL_NOT_IMPLEMENTED;
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
        handler(control);
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

} // namespace

std::shared_ptr<IYulWinServicePlatform> makeWinServicePlatform() {
    return std::make_shared<YulWinServicePlatformWin>();
}

YulWinServicePlatformWin::YulWinServicePlatformWin()
    : m_logger(log4cplus::Logger::getInstance("YulWinServicePlatformWin")) {}

YulWinServicePlatformWin::~YulWinServicePlatformWin() {
    closeService();
    closeManager();
}

void YulWinServicePlatformWin::closeService() {
    if (m_service)
        ::CloseServiceHandle(m_service);
    m_service = nullptr;
    m_serviceName.clear();
}

void YulWinServicePlatformWin::closeManager() {
    if (m_manager)
        ::CloseServiceHandle(m_manager);
    m_manager = nullptr;
}

// Example: C:\Program Files\relay.exe comes back wrapped in double quotes, while
// C:\relay\relay.exe, or a path that already starts with a quote, comes back unchanged.
std::string YulWinServicePlatformWin::binaryPathName(const std::string& executable) {
    if (executable.find(' ') == std::string::npos || executable.front() == '"')
        return executable;
    return "\"" + executable + "\"";
}

// Example: {"a", "b"} gives a, zero, b, zero, zero; the empty result for no names makes
// createService pass a null list.
std::wstring YulWinServicePlatformWin::dependencyList(const std::vector<std::string>& names) {
    std::wstring list;
    if (names.empty())
        return list;
    for (const std::string& name : names) {
        list += boost::nowide::widen(name);
        list += L'\0';
    }
    list += L'\0';
    return list;
}

uint32_t YulWinServicePlatformWin::moduleFileName(std::string& path) {
    // Paths may be longer than MAX_PATH: grow until the whole name fits.
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return ::GetLastError();
        // A length equal to the buffer size means the name was cut off, so the buffer doubles from
        // 260 through 520, 1040 and on to 33280; a name still cut off at that size gives
        // ERROR_INSUFFICIENT_BUFFER.
        if (length < buffer.size()) {
            path = boost::nowide::narrow(std::wstring(buffer.data(), length));
            return 0;
        }
        if (buffer.size() >= 32768)
            return ERROR_INSUFFICIENT_BUFFER;
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

// Any open handles are dropped first, and create rights are requested along with connect because
// createService needs them.
uint32_t YulWinServicePlatformWin::openManager() {
    closeService();
    closeManager();
    m_manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    return m_manager ? 0 : ::GetLastError();
}

// Needs a manager from openManager. The manager is closed after every attempt, so each later
// createService needs another openManager.
uint32_t YulWinServicePlatformWin::createService(const ServiceConfig& config) {
    if (!m_manager)
        return ERROR_INVALID_HANDLE;
    const std::wstring name = boost::nowide::widen(config.name);
    const std::wstring displayName = boost::nowide::widen(config.displayName);
    const std::wstring binaryPath = boost::nowide::widen(binaryPathName(config.binaryPath));
    const std::wstring dependencies = dependencyList(config.dependencies);
    const std::wstring account = boost::nowide::widen(config.account);
    const std::wstring password = boost::nowide::widen(config.password);
    // The new service is opened only to query its status and is closed straight away; empty
    // dependencies, account and password are passed as null.
    SC_HANDLE service = ::CreateServiceW(m_manager, name.c_str(), displayName.c_str(), SERVICE_QUERY_STATUS,
                                         SERVICE_WIN32_OWN_PROCESS, config.startType, SERVICE_ERROR_NORMAL,
                                         binaryPath.c_str(), nullptr, nullptr,
                                         dependencies.empty() ? nullptr : dependencies.c_str(),
                                         account.empty() ? nullptr : account.c_str(),
                                         password.empty() ? nullptr : password.c_str());
    // The error is read before closeManager, whose own system call could change the thread's last
    // error.
    const DWORD error = service ? 0 : ::GetLastError();
    closeManager();
    if (!service)
        return error;
    ::CloseServiceHandle(service);
    LOG4CPLUS_INFO_FMT(m_logger, "Installed service %s", config.name.c_str());
    return 0;
}

// Opens a connect-only manager when none is open, then opens the service with the stop, query and
// delete rights that controlStop, queryState and deleteService use.
uint32_t YulWinServicePlatformWin::ensureService(const std::string& name) {
    if (m_service && m_serviceName == name)
        return 0;
    closeService();
    if (!m_manager) {
        m_manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!m_manager)
            return ::GetLastError();
    }
    m_service = ::OpenServiceW(m_manager, boost::nowide::widen(name).c_str(),
                               SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!m_service)
        return ::GetLastError();
    m_serviceName = name;
    return 0;
}

uint32_t YulWinServicePlatformWin::openService(const std::string& name) {
    return ensureService(name);
}

uint32_t YulWinServicePlatformWin::controlStop(const std::string& name) {
    if (uint32_t error = ensureService(name))
        return error;
    SERVICE_STATUS status{};
    return ::ControlService(m_service, SERVICE_CONTROL_STOP, &status) ? 0 : ::GetLastError();
}

bool YulWinServicePlatformWin::queryState(const std::string& name, uint32_t& state) {
    if (ensureService(name) != 0)
        return false;
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(m_service, &status))
        return false;
    state = status.dwCurrentState;
    return true;
}

uint32_t YulWinServicePlatformWin::deleteService(const std::string& name) {
    if (uint32_t error = ensureService(name))
        return error;
    // The error is taken before both handles are closed, so the next call opens them anew.
    const DWORD error = ::DeleteService(m_service) ? 0 : ::GetLastError();
    closeService();
    closeManager();
    return error;
}

void YulWinServicePlatformWin::sleepMilliseconds(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

// The table points into wideName, which outlives the dispatcher call. ServiceMain is stored before
// dispatching because the system calls the trampoline on a thread of its own.
uint32_t YulWinServicePlatformWin::runDispatcher(const std::string& name, ServiceMainFunction serviceMain) {
    std::wstring wideName = boost::nowide::widen(name);
    SERVICE_TABLE_ENTRYW table[] = {{&wideName[0], &serviceMainTrampoline}, {nullptr, nullptr}};
    g_serviceMain = serviceMain;
    // Returns once every service of the process has reported stopped.
    const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
    const DWORD error = dispatched ? 0 : ::GetLastError();
    // Clearing these makes later controls go unanswered and makes later setStatus calls fail with
    // ERROR_INVALID_HANDLE.
    g_serviceMain = nullptr;
    g_controlHandler = nullptr;
    m_statusHandle = nullptr;
    return error;
}

uint32_t YulWinServicePlatformWin::registerControlHandler(const std::string& name, ServiceControlHandler handler) {
    // The handler is stored before registering so that a control arriving as soon as registration
    // completes finds it.
    g_controlHandler = handler;
    m_statusHandle =
        ::RegisterServiceCtrlHandlerExW(boost::nowide::widen(name).c_str(), &controlHandlerTrampoline, nullptr);
    if (!m_statusHandle) {
        g_controlHandler = nullptr;
        return ::GetLastError();
    }
    return 0;
}

uint32_t YulWinServicePlatformWin::setStatus(const ServiceStatus& status) {
    if (!m_statusHandle)
        return ERROR_INVALID_HANDLE;
    SERVICE_STATUS record{};
    record.dwServiceType = status.serviceType;
    record.dwCurrentState = status.currentState;
    // A service that is still starting takes no controls yet.
    record.dwControlsAccepted = status.currentState == SERVICE_START_PENDING ? 0 : status.controlsAccepted;
    record.dwWin32ExitCode = status.win32ExitCode;
    record.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
    record.dwCheckPoint = status.checkPoint;
    record.dwWaitHint = status.waitHint;
    return ::SetServiceStatus(m_statusHandle, &record) ? 0 : ::GetLastError();
}

} // namespace yul
