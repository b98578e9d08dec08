/*
 * Runs the relay as a service on top of the generic service shell. processCommandLine either
 * installs or removes the service when the first argument is an option, or hands this object to
 * the dispatcher, whose start callback builds and starts the relay core through the injected
 * factory and whose stop callback destroys it. A failed start is remembered in m_startFailed so
 * that the process exit code reports it.
 */
#include "relay/yulwinservice.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cstdio>
#include <stdexcept>

namespace yul {

namespace {

// The option word after a leading "-" or "/", or nullptr when the argument is no option.
const char* optionWord(const char* argument) {
    // Null is accepted so argv entries can be passed straight through; e.g. "/Install" gives
    // "Install", while "install" gives nullptr.
    if (argument && (argument[0] == '-' || argument[0] == '/'))
        return argument + 1;
    return nullptr;
}

} // namespace

YulWinService::YulWinService(RelayCoreFactory makeRelayCore, std::shared_ptr<IYulWinServicePlatform> platform)
    : YulWinServiceBase(kServiceName, true, true, false, std::move(platform)),
      m_makeRelayCore(std::move(makeRelayCore)) {}

YulWinService::~YulWinService() { m_relayCore.reset(); }

void YulWinService::OnStart(int, char**) {
    // A second start while a core exists does nothing.
    if (m_relayCore)
        return;
    bool started = false;
    try {
        m_relayCore = m_makeRelayCore();
        started = m_relayCore && m_relayCore->start();
    } catch (...) {
        m_relayCore.reset();
        m_startFailed = true;
        // Rethrown so that Start logs it and reports STOPPED; m_startFailed then makes
        // processCommandLine return 1.
        throw;
    }
    if (!started) {
        // Endpoints that did start are closed with the core.
        m_relayCore.reset();
        m_startFailed = true;
        throw std::runtime_error("IPC thread init failure");
    }
}

void YulWinService::OnStop() { m_relayCore.reset(); }

int YulWinService::processCommandLine(int argc, char** argv) {
    const char* option = argc > 1 ? optionWord(argv[1]) : nullptr;
    // Any option, even an unknown one, ends here with exit code 0 after at most one install or
    // remove.
    if (option) {
        if (boost::algorithm::iequals(option, "install"))
            install(kDisplayName, SERVICE_DEMAND_START, {}, "", "");
        else if (boost::algorithm::iequals(option, "remove"))
            uninstall();
        return 0;
    }
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
    // Blocks until the dispatcher returns.
    if (!runService(this)) {
        std::printf("Service failed to run w/err 0x%08lx\n", static_cast<unsigned long>(lastDispatcherError()));
        std::fflush(stdout);
    }
    return m_startFailed ? 1 : 0;
}

} // namespace yul
