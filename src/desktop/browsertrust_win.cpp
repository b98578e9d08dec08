/*
 * Checks, without changing anything, whether the relay CA file named by the deployment settings is
 * already in the machine's trusted root store. trustRelayCa reads the file up to 1 MiB, parses it
 * as one PEM certificate, then opens the machine root store and looks the certificate up. Every
 * way it can fail returns a single Failed, and only a found certificate returns AlreadyTrusted.
 */
#include "desktop/browsertrust.h"

#include "common/boundedfile.h"
#include "common/deployment.h"
#include "win/machinerootstore_win.h"
#include "win/useraccount.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

namespace {

// One certificate is under 2 kB; a file this large is not the authority the
// installation made.
constexpr std::size_t kMaxCaFileSize = 1024 * 1024;

} // namespace

// Home comes from the current user account and caFile from the deployment's RelayCaFile setting;
// any other Paths fields keep their defaults.
BrowserTrust::Paths BrowserTrust::defaultPaths() {
    Paths paths;
    paths.home = win::homeDirectory();
    paths.caFile = Deployment::instance().relayCaFile;
    return paths;
}

BrowserTrust::BrowserTrust(Paths paths)
    : m_logger(log4cplus::Logger::getInstance("BrowserTrust")), m_paths(std::move(paths)) {}

std::vector<BrowserTrust::Outcome> BrowserTrust::trustRelayCa() {
    const std::string caFile = m_paths.caFile.string();
    // An unset RelayCaFile becomes an empty string, so no certificate is looked for and the
    // outcome is Failed, not AlreadyTrusted.
    if (caFile.empty()) {
        LOG4CPLUS_WARN(m_logger, "No relay CA is configured (RelayCaFile): the machine's root store is not checked "
                                 "for it");
        return {Outcome::Failed};
    }
    std::string text;
    // Any read result other than Read gives an empty Certificate, so the one empty check below
    // covers both an unreadable or oversized file and text that is not a PEM certificate.
    const win::MachineRootStore::Certificate ca =
        BoundedFile::read(caFile, kMaxCaFileSize, text) == BoundedFile::Result::Read
            ? win::MachineRootStore::fromPem(text)
            : win::MachineRootStore::Certificate();
    if (ca.empty()) {
        LOG4CPLUS_WARN_FMT(m_logger, "The relay CA %s cannot be read as one PEM certificate", caFile.c_str());
        return {Outcome::Failed};
    }

    // The installer's part: the agent only looks.
    const win::MachineRootStore store;
    // A store that cannot be opened fails without a log line here.
    if (!store.isOpen())
        return {Outcome::Failed};
    // The thumbprint is used only to name the certificate in the log messages.
    const std::string thumbprint = win::MachineRootStore::thumbprint(ca);
    if (!store.contains(ca)) {
        LOG4CPLUS_WARN_FMT(m_logger, "The relay CA %s (thumbprint %s) is not in the machine's trusted root store: "
                           "browsers will refuse the relay until it is installed there", caFile.c_str(),
                           thumbprint.c_str());
        return {Outcome::Failed};
    }
    LOG4CPLUS_DEBUG_FMT(m_logger, "The relay CA (thumbprint %s) is in the machine's trusted root store",
                        thumbprint.c_str());
    return {Outcome::AlreadyTrusted};
}

} // namespace yul
