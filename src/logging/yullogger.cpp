#include "yullogger.h"

#include "logoutputs.h"
#include "onelinelayout.h"

#include "common/datafolder.h"
#include "common/deployment.h"
#include "common/version.h"
#include "win/registrykey.h"

#include <boost/filesystem.hpp>
#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>

#include <atomic>
#include <memory>

namespace yul {

namespace {

std::atomic<YulLogger::ErrorReportAppenderFactory> errorReportFactory{nullptr};

void setRootLevel(YulLogger::Program program) {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::getLogLevelManager().fromString(YulLogger::configuredLevelName(program)));
}

// Every event is one line, whatever text its message carries.
void addWithLayout(log4cplus::SharedAppenderPtr appender) {
    appender->setLayout(std::unique_ptr<log4cplus::Layout>(new OneLineLayout(YulLogger::kLayout)));
    log4cplus::Logger::getRoot().addAppender(appender);
}

} // namespace

std::string YulLogger::configuredLevelName(Program program) {
    std::string level = win::readRegistryString(win::RegistryRoot::LocalMachine,
                                                program == Program::Agent ? kAgentSettingsKey : kRelaySettingsKey,
                                                "Level");
    return level.empty() ? "DEBUG" : level;
}

boost::filesystem::path YulLogger::agentLogDirectory() { return agentDataFolder() / "logs"; }

void YulLogger::initLogging(Program program, const std::string& applicationName, const std::string& outputName) {
    log4cplus::initialize();
    setRootLevel(program);
    log4cplus::Logger root = log4cplus::Logger::getRoot();

    if (program == Program::Agent) {
        namespace fs = boost::filesystem;
        fs::path dir = agentLogDirectory();
        boost::system::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            // The data folder holds the user's tokens and the log names their documents:
            // every folder made here is owner-only.
            for (const fs::path& folder : {dir.parent_path(), dir}) {
                if (folder.empty() || fs::is_directory(folder, ec))
                    continue;
                LogOutputs::createPrivateFolder(folder);
            }
            if (!fs::is_directory(dir, ec))
                return; // no log directory: run without an appender and without the start line
        }
        const std::string file = LogOutputs::openableName(dir / outputName);
        if (file.empty())
            return; // a name the logging library cannot open: as without a log directory
        addWithLayout(log4cplus::SharedAppenderPtr(
            new log4cplus::RollingFileAppender(file, kMaxFileSize, kMaxBackups, true, false)));
    } else {
        addWithLayout(LogOutputs::systemLog(applicationName, outputName));
    }

    // Error reports go out only when the deployment names where to (ErrorReportDsn).
    // Read afresh: the set-up runs once per process, and what it attaches must
    // follow the settings of that moment.
    const std::string dsn = Deployment::load().errorReportDsn;
    if (ErrorReportAppenderFactory factory = errorReportFactory.load(); factory && !dsn.empty()) {
        try {
            log4cplus::SharedAppenderPtr appender = factory(dsn);
            appender->setThreshold(log4cplus::FATAL_LOG_LEVEL);
            root.addAppender(appender);
        } catch (const std::exception&) {
            // Without its HTTP layer the appender cannot work; the log goes on without it.
        }
    }

    LOG4CPLUS_INFO_FMT(root, "DocumentEditor agent is started. Version: %s", kProductVersion);
}

void YulLogger::setErrorReportAppenderFactory(ErrorReportAppenderFactory factory) { errorReportFactory = factory; }

void YulLogger::shutdown() {
    log4cplus::Logger::shutdown();
    // What is logged after the end (the last destructors) goes nowhere, instead
    // of the library's complaint about a logger without appenders on stderr.
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
}

} // namespace yul
