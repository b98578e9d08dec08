// tandrel-standin: the stand-in Tandrel service for the demo and the tests.
//
//   tandrel-standin [--port N] [--control-port N] [--identity DIR] [--data DIR] [--web DIR]
//                   [--log-level LEVEL]
#include "common/version.h"
#include "standin/standinserver.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace fs = boost::filesystem;

namespace {

// Printed to standard output for --help and to standard error after every argument error, so each
// failure shows the whole usage.
const char* const kUsage =
    "usage: tandrel-standin [--port N] [--control-port N] [--identity DIR] [--data DIR] [--web DIR]\n"
    "                       [--log-level TRACE|DEBUG|INFO|WARN|ERROR]\n"
    "  --port N          HTTPS service port on 127.0.0.1 (default 8443, 0: any free port)\n"
    "  --control-port N  plain-HTTP control port on 127.0.0.1 (default 8444, 0: any free port)\n"
    "  --identity DIR    folder made by scripts/make-identity.sh (default <data>/identity)\n"
    "  --data DIR        attachments and recorded events (default $XDG_DATA_HOME/tandrel-standin)\n"
    "  --web DIR         the demo page's folder (default the source tree's web/)\n";

// Only one to five decimal digits get as far as std::stoul, so it cannot throw or overflow: "+80"
// and "-1" fail the digit check, while "70000" passes it but fails the 65535 limit. On failure the
// caller's port keeps its default.
bool parsePort(const std::string& text, unsigned short& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = std::stoul(text);
    if (value > 65535) {
        return false;
    }
    port = static_cast<unsigned short>(value);
    return true;
}

// XDG_DATA_HOME counts only when it is an absolute path; an empty or relative value falls through
// to $HOME/.local/share, or to ./.local/share when HOME is unset.
fs::path defaultDataDir()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') {
        return fs::path(xdg) / "tandrel-standin";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : ".") / ".local" / "share" / "tandrel-standin";
}

void initLogging(const std::string& level)
{
    // Writes to standard error (first argument) and flushes after each event (second), so log
    // lines appear at once beside the stderr messages of main.
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
    console->setLayout(std::unique_ptr<log4cplus::Layout>(
        new log4cplus::PatternLayout("%D{%Y-%m-%d %H:%M:%S.%q} [%T] %-5p %c - %m%n")));
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(console);
    // An unknown level name parses as NOT_SET, which is taken as INFO rather than rejected.
    log4cplus::LogLevel parsed = log4cplus::getLogLevelManager().fromString(level);
    root.setLogLevel(parsed == log4cplus::NOT_SET_LOG_LEVEL ? log4cplus::INFO_LOG_LEVEL : parsed);
}

} // namespace

int main(int argc, char** argv)
{
    // Must outlive every use of log4cplus in main, including the server's run.
    log4cplus::Initializer logging;
    yul::standin::StandinOptions options;
    options.webDir = TANDREL_WEB_DIR;
    std::string level = "INFO";
    fs::path dataDir, identityDir;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Every option except --help takes exactly one value; checking here keeps argv[++i] inside
        // argc.
        if (i + 1 >= argc) {
            std::cerr << "tandrel-standin: " << option << " needs a value\n" << kUsage;
            return 2;
        }
        std::string value = argv[++i];
        bool ok = true;
        if (option == "--port") {
            ok = parsePort(value, options.port);
        } else if (option == "--control-port") {
            ok = parsePort(value, options.controlPort);
        } else if (option == "--identity") {
            identityDir = value;
        } else if (option == "--data") {
            dataDir = value;
        } else if (option == "--web") {
            options.webDir = value;
        } else if (option == "--log-level") {
            level = value;
        } else {
            ok = false;
        }
        // An empty value is rejected for every option; an unknown option is reported together with
        // the value it consumed.
        if (!ok || value.empty()) {
            std::cerr << "tandrel-standin: invalid option " << option << " " << value << "\n" << kUsage;
            return 2;
        }
    }
    // Defaults are resolved after the loop, so the order of options does not matter: "--identity"
    // absent and "--data /tmp/s" gives /tmp/s/identity.
    options.dataDir = dataDir.empty() ? defaultDataDir() : dataDir;
    options.identityDir = identityDir.empty() ? options.dataDir / "identity" : identityDir;
    boost::system::error_code ec;
    // The error_code form keeps is_directory from throwing; this check runs before logging is set
    // up, so its message goes straight to stderr.
    if (!fs::is_directory(options.identityDir, ec)) {
        std::cerr << "tandrel-standin: no identity folder " << options.identityDir.string()
                  << "; make one with scripts/make-identity.sh DIR www.tandrel.example ... and pass --identity DIR\n";
        return 2;
    }
    initLogging(level);

    yul::standin::StandinServer server;
    if (!server.open(options)) {
        std::cerr << "tandrel-standin: cannot start (see the log above)\n";
        return 1;
    }
    server.stopOnSignals();
    // The ports are read back from the server after open rather than from options, since with 0
    // the options hold no real port.
    std::cout << "tandrel-standin listening https://127.0.0.1:" << server.port() << "/ control http://127.0.0.1:"
              << server.controlPort() << "/" << std::endl;
    server.run();
    return 0;
}
