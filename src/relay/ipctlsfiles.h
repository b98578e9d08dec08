#pragma once

#include <log4cplus/logger.h>

#include <string>

namespace yul {

// Reads the relay's TLS identity files. Public files (the certificate chain) are
// read as they are. Secret files (the private key and its pass phrase) are read
// only when no user other than the owner can read or write them, and only when
// they belong to the relay's own user or to root.
class IpcTlsFiles {
public:
    IpcTlsFiles();

    // False (logged at ERROR) when the file name is empty or the file cannot be read.
    bool readPublic(const std::string& path, const char* what, std::string& content) const;
    // As readPublic, and false (logged at ERROR) when the file is open to other users.
    bool readSecret(const std::string& path, const char* what, std::string& content) const;

private:
    bool read(const std::string& path, const char* what, bool secret, std::string& content) const;

    log4cplus::Logger m_logger;
};

} // namespace yul
