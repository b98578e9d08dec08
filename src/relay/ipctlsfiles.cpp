/*
 * Front of the TLS file reader shared by both systems. Both entry points clear the output and
 * reject an empty path with an ERROR log. Otherwise they pass on to the system's readFile, with
 * the secret flag set only by readSecret.
 */
#include "relay/ipctlsfiles.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

IpcTlsFiles::IpcTlsFiles() : m_logger(log4cplus::Logger::getInstance("IpcTlsFiles")) {}

bool IpcTlsFiles::readPublic(const std::string& path, const char* what, std::string& content) const {
    return read(path, what, false, content);
}

bool IpcTlsFiles::readSecret(const std::string& path, const char* what, std::string& content) const {
    return read(path, what, true, content);
}

bool IpcTlsFiles::read(const std::string& path, const char* what, bool secret, std::string& content) const {
    // Cleared first so a false return never leaves stale data for the caller.
    content.clear();
    if (path.empty()) {
        LOG4CPLUS_ERROR_FMT(m_logger, "No %s file configured", what);
        return false;
    }
    return readFile(path, what, secret, content);
}

} // namespace yul
