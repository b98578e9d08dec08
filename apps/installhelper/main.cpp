// TandrelDocumentEditorInstallHelper: the installer's own steps that its tables
// cannot express. It makes the relay's per-machine TLS identity (renewing it
// when it ends soon) and trusts its authority machine-wide, and on removal takes
// both away again.
//
//   TandrelDocumentEditorInstallHelper make-identity [--renew-if-expiring DAYS] <folder> <host>...
//   TandrelDocumentEditorInstallHelper remove-identity <folder>
//
// Exit code 0 on success, 1 on failure, 2 for a wrong command line.
#include "installer/machineidentity_win.h"
#include "installer/relayidentity.h"

#include <boost/filesystem/path.hpp>
#include <boost/nowide/args.hpp>
#include <boost/nowide/filesystem.hpp>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kUsage = 2;

int usage() {
    std::fputs("usage: TandrelDocumentEditorInstallHelper make-identity [--renew-if-expiring DAYS] <folder> <host>...\n"
               "       TandrelDocumentEditorInstallHelper remove-identity <folder>\n",
               stderr);
    return kUsage;
}

// Days as a plain decimal number up to 9999; -1 otherwise.
int parseDays(const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(text);
}

int makeIdentity(const boost::filesystem::path& folder, const std::vector<std::string>& hosts, int renewDays) {
    log4cplus::Logger logger = log4cplus::Logger::getInstance("InstallHelper");
    const yul::MachineIdentity machine(folder);
    const yul::RelayIdentity identity;
    const yul::RelayIdentity::Files old = machine.read();
    if (renewDays >= 0 && identity.lasts(old, hosts.front(), renewDays)) {
        LOG4CPLUS_INFO_FMT(logger, "The relay identity in %s lasts more than %d days: kept", folder.string().c_str(),
                           renewDays);
        return machine.trust(old.caPem) ? 0 : 1;
    }
    yul::RelayIdentity::Files made;
    if (!identity.make(hosts, made) || !machine.write(made) || !machine.trust(made.caPem))
        return 1;
    // The authority it replaces can vouch for nothing any more.
    if (!old.caPem.empty() && old.caPem != made.caPem)
        machine.distrust(old.caPem);
    LOG4CPLUS_INFO_FMT(logger, "Relay identity for %s written to %s", hosts.front().c_str(), folder.string().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    boost::nowide::args utf8Arguments(argc, argv);
    boost::nowide::nowide_filesystem();
    log4cplus::Initializer logging;
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true));
    console->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%-5p %c - %m%n")));
    log4cplus::Logger::getRoot().addAppender(console);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "remove-identity" && !args[1].empty())
        return yul::MachineIdentity(args[1]).remove() ? 0 : 1;
    if (args.empty() || args[0] != "make-identity")
        return usage();
    size_t next = 1;
    int renewDays = -1;
    if (next < args.size() && args[next] == "--renew-if-expiring") {
        if (next + 1 >= args.size() || (renewDays = parseDays(args[next + 1])) < 0)
            return usage();
        next += 2;
    }
    if (args.size() < next + 2 || args[next].empty())
        return usage();
    const std::vector<std::string> hosts(args.begin() + static_cast<long>(next) + 1, args.end());
    for (const std::string& host : hosts) {
        if (!yul::RelayIdentity::validHostName(host)) {
            std::fprintf(stderr, "invalid host name: %s\n", host.c_str());
            return kUsage;
        }
    }
    return makeIdentity(args[next], hosts, renewDays);
}
