/*
 * Runs a service through the platform. install and uninstall drive the service manager, while
 * runService publishes the object in a process-wide pointer before handing the static ServiceMain
 * to the dispatcher. ServiceMain registers the static control handler and calls Start, and the
 * handler maps each control to Stop, Pause, Continue or Shutdown. Each of these wraps a virtual On
 * hook between a pending and a final state, falling back to another state when the hook throws.
 * Every state goes through setServiceStatus, which stamps a check point and forwards the record to
 * the platform.
 */
#include "relay/yulwinservicebase.h"

#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <cstdio>
#include <exception>

namespace yul {

namespace {

// The one service object of the process, for the static entry points.
std::atomic<YulWinServiceBase*> g_service{nullptr};
// Check points of pending states count up across the whole process.
std::atomic<uint32_t> g_checkPoint{1};
// Written by runService so the result stays readable after it has returned.
std::atomic<uint32_t> g_lastDispatcherError{0};

} // namespace

YulWinServiceBase::YulWinServiceBase(const std::string& serviceName, bool canStop, bool canShutdown,
                                     bool canPauseContinue, std::shared_ptr<IYulWinServicePlatform> platform)
    : m_logger(log4cplus::Logger::getInstance("YulWinService")),
      m_serviceName(serviceName),
      m_platform(platform ? std::move(platform) : makeWinServicePlatform()) {
    // controlsAccepted gains one bit per flag; e.g. stop and shutdown give 0x1 | 0x4 = 0x5.
    m_status.serviceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.currentState = SERVICE_START_PENDING;
    if (canStop)
        m_status.controlsAccepted |= SERVICE_ACCEPT_STOP;
    if (canShutdown)
        m_status.controlsAccepted |= SERVICE_ACCEPT_SHUTDOWN;
    if (canPauseContinue)
        m_status.controlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
}

YulWinServiceBase::~YulWinServiceBase() {
    YulWinServiceBase* self = this;
    // Clears the global only if it still points at this object, so destroying some other instance
    // leaves the published one reachable.
    g_service.compare_exchange_strong(self, nullptr);
}

void YulWinServiceBase::OnStart(int, char**) {}
void YulWinServiceBase::OnStop() {}
void YulWinServiceBase::OnPause() {}
void YulWinServiceBase::OnContinue() {}
void YulWinServiceBase::OnShutdown() {}

bool YulWinServiceBase::install(const std::string& displayName, uint32_t startType,
                                const std::vector<std::string>& dependencies, const std::string& account,
                                const std::string& password) {
    ServiceConfig config;
    // Each step stops at its first error, logs it and returns false, so no later platform call is
    // made.
    if (uint32_t error = m_platform->moduleFileName(config.binaryPath)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to get module name, error: %08x", error);
        return false;
    }
    if (uint32_t error = m_platform->openManager()) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to open SCM, error: %08x", error);
        return false;
    }
    config.name = m_serviceName;
    config.displayName = displayName;
    config.startType = startType;
    config.dependencies = dependencies;
    config.account = account;
    config.password = password;
    if (uint32_t error = m_platform->createService(config)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to create service, error: %08x", error);
        return false;
    }
    return true;
}

void YulWinServiceBase::uninstall() {
    if (uint32_t error = m_platform->openManager()) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to open SCM, error: %08x", error);
        return;
    }
    if (uint32_t error = m_platform->openService(m_serviceName)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to open service, error: %08x", error);
        return;
    }
    // A non-zero answer, such as for a service that is not running, skips the wait and goes
    // straight to deletion.
    if (m_platform->controlStop(m_serviceName) == 0) {
        std::printf("Stopping %s.", m_serviceName.c_str());
        std::fflush(stdout);
        m_platform->sleepMilliseconds(1000);
        // Starts as STOP_PENDING, so a failed first query leaves it unchanged and the message
        // below reports a failure to stop.
        uint32_t state = SERVICE_STOP_PENDING;
        // Polls once a second with no limit while the state reads stop pending; a failed query
        // also ends the loop.
        while (m_platform->queryState(m_serviceName, state) && state == SERVICE_STOP_PENDING) {
            std::printf(".");
            std::fflush(stdout);
            m_platform->sleepMilliseconds(1000);
        }
        if (state == SERVICE_STOPPED)
            std::printf("\n%s is stopped.\n", m_serviceName.c_str());
        else
            std::printf("\n%s failed to stop.\n", m_serviceName.c_str());
        std::fflush(stdout);
    }
    if (uint32_t error = m_platform->deleteService(m_serviceName))
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to delete service, error: %08x", error);
}

bool YulWinServiceBase::runService(YulWinServiceBase* service) {
    // Must be set before the dispatcher runs, since ServiceMain and the control handler reach the
    // object only through this pointer.
    g_service = service;
    uint32_t error = service->m_platform->runDispatcher(service->m_serviceName, &YulWinServiceBase::ServiceMain);
    g_lastDispatcherError = error;
    return error == 0;
}

uint32_t YulWinServiceBase::lastDispatcherError() { return g_lastDispatcherError; }

void YulWinServiceBase::ServiceMain(int argc, char** argv) {
    YulWinServiceBase* service = g_service;
    // Without a published object, nothing is registered and no state is reported.
    if (!service)
        return;
    LOG4CPLUS_DEBUG(service->m_logger, "ServiceMain started");
    if (uint32_t error = service->m_platform->registerControlHandler(service->m_serviceName,
                                                                    &YulWinServiceBase::ServiceCtrlHandler)) {
        LOG4CPLUS_ERROR_FMT(service->m_logger, "Failed to register service handler, error: %08x", error);
        return;
    }
    service->m_statusHandle = true;
    service->Start(argc, argv);
}

void YulWinServiceBase::ServiceCtrlHandler(uint32_t control) {
    YulWinServiceBase* service = g_service;
    if (!service)
        return;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        service->Stop();
        break;
    case SERVICE_CONTROL_PAUSE:
        service->Pause();
        break;
    case SERVICE_CONTROL_CONTINUE:
        service->Continue();
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        service->Shutdown();
        break;
    // Interrogate and unknown controls are ignored, and no status is re-sent.
    case SERVICE_CONTROL_INTERROGATE:
    default:
        break;
    }
}

void YulWinServiceBase::Start(int argc, char** argv) {
    try {
        // Exceptions from the hook are caught here, so a failed start is reported as STOPPED
        // instead of escaping into the dispatcher.
        setServiceStatus(SERVICE_START_PENDING);
        OnStart(argc, argv);
        setServiceStatus(SERVICE_RUNNING);
    } catch (const std::exception& e) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to initialize service:%s", e.what());
        setServiceStatus(SERVICE_STOPPED);
    } catch (...) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to initialize service:%s", "unknown exception");
        setServiceStatus(SERVICE_STOPPED);
    }
}

void YulWinServiceBase::Stop() {
    // Captured before STOP_PENDING is set, so a throwing OnStop can report the state the service
    // had, e.g. RUNNING or PAUSED.
    const uint32_t previous = m_status.currentState;
    try {
        setServiceStatus(SERVICE_STOP_PENDING);
        OnStop();
        setServiceStatus(SERVICE_STOPPED);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to stop service:%s", e.what());
        setServiceStatus(previous);
    } catch (...) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to stop service:%s", "unknown exception");
        setServiceStatus(previous);
    }
}

void YulWinServiceBase::Pause() {
    try {
        setServiceStatus(SERVICE_PAUSE_PENDING);
        OnPause();
        setServiceStatus(SERVICE_PAUSED);
    } catch (const std::exception& e) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to pause service:%s", e.what());
        setServiceStatus(SERVICE_RUNNING);
    } catch (...) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to pause service:%s", "unknown exception");
        setServiceStatus(SERVICE_RUNNING);
    }
}

void YulWinServiceBase::Continue() {
    try {
        setServiceStatus(SERVICE_CONTINUE_PENDING);
        OnContinue();
        setServiceStatus(SERVICE_RUNNING);
    } catch (const std::exception& e) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to resume service:%s", e.what());
        setServiceStatus(SERVICE_PAUSED);
    } catch (...) {
        LOG4CPLUS_FATAL_FMT(m_logger, "Failed to resume service:%s", "unknown exception");
        setServiceStatus(SERVICE_PAUSED);
    }
}

void YulWinServiceBase::Shutdown() {
    // Unlike Stop, no pending state is reported, and on failure no status is sent, so the last
    // reported state stays.
    try {
        OnShutdown();
        setServiceStatus(SERVICE_STOPPED);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to shutdown service:%s", e.what());
    } catch (...) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Failed to shutdown service:%s", "unknown exception");
    }
}

void YulWinServiceBase::setServiceStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint) {
    m_status.currentState = state;
    m_status.win32ExitCode = win32ExitCode;
    m_status.waitHint = waitHint;
    // Every state except RUNNING and STOPPED, PAUSED included, takes the next process-wide
    // counter; e.g. starting, running, then stopping yield check points 1, 0 and 2.
    m_status.checkPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_checkPoint++;
    m_platform->setStatus(m_status);
}

} // namespace yul
