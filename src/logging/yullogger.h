#pragma once

#include <boost/filesystem/path.hpp>
#include <log4cplus/appender.h>

#include <string>

namespace yul {

// Logging set-up shared by the agent and the relay.
class YulLogger {
public:
    enum class Program { Agent, Relay };

    // Settings keys whose "Level" value sets the root level (default "DEBUG").
    static constexpr const char* kAgentSettingsKey =
        "SOFTWARE\\Tandrel\\TandrelDocumentEditor\\TandrelDocumentEditorClient";
    static constexpr const char* kRelaySettingsKey =
        "SOFTWARE\\Tandrel\\TandrelDocumentEditorSE\\TandrelDocumentEditorClient";
    static constexpr const char* kLayout = "%D{%Y-%m-%d %H:%M:%S.%q} [%T] %-5p %c - %m%n";
    static constexpr long kMaxFileSize = 5242880;
    static constexpr int kMaxBackups = 5;

    // Configures the root logger once per process, before anything else logs.
    //  Agent: applicationName is unused; outputName is the log file's name, written
    //         to "logs" under the agent data folder.
    //  Relay: applicationName is the system-log ident; outputName names the log.
    static void initLogging(Program program, const std::string& applicationName, const std::string& outputName);

    // The level name configured for a program ("DEBUG" when none is set).
    static std::string configuredLevelName(Program program);
    // The agent's log directory.
    static boost::filesystem::path agentLogDirectory();

    // Makes the error-report appender for a DSN. The library that provides the
    // appender registers it (the HTTP layer it needs sits above this one);
    // initLogging attaches it, threshold FATAL, when the deployment sets a DSN.
    typedef log4cplus::SharedAppenderPtr (*ErrorReportAppenderFactory)(const std::string& dsn);
    static void setErrorReportAppenderFactory(ErrorReportAppenderFactory factory);

    // Flushes and closes every appender (the agent's last step).
    static void shutdown();
};

} // namespace yul
