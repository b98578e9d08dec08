// TandrelDocumentEditorService: the loopback relay between browser pages and agents,
// run as a system service (see YulWinService for its command line).
#include "logging/yullogger.h"
#include "relay/ipcproxy.h"
#include "relay/yulwinservice.h"

#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <exception>
#include <memory>

namespace {

// The relay core as the service starts and stops it.
class IpcProxyCore : public yul::IYulWinServiceRelayCore {
public:
    // Started once both endpoints listen; a relay that cannot listen fails its start.
    bool start() override { return m_proxy.start() && m_proxy.waitUntilServing(std::chrono::seconds(30)); }

private:
    yul::IpcProxy m_proxy;
};

} // namespace

int main(int argc, char** argv) {
    // Arguments and paths in UTF-8 on every system.
    boost::nowide::args utf8Arguments(argc, argv);
    boost::nowide::nowide_filesystem();
    // Logging is shut down here, its appenders closed and its threads ended, before
    // the program's static objects go.
    log4cplus::Initializer logging;
    yul::YulLogger::initLogging(yul::YulLogger::Program::Relay, "TandrelDocumentEditorService", "YULService");
    try {
        yul::YulWinService service([] { return std::unique_ptr<yul::IYulWinServiceRelayCore>(new IpcProxyCore); });
        return service.processCommandLine(argc, argv);
    } catch (const std::exception& e) {
        LOG4CPLUS_FATAL_FMT(log4cplus::Logger::getRoot(), "Service program failed: %s", e.what());
    }
    return 1;
}
