#pragma once

#include <log4cplus/logger.h>

#include <cstddef>
#include <string>

namespace yul {

// Reads the relay's TLS identity files. Public files (the certificate chain) are
// read as they are. Secret files (the private key and its pass phrase) are read
// only when no user other than the owner can read or write them, and only when
// they belong to the relay's own user or to the system: on Linux to root, on
// Windows to LocalSystem or the Administrators (who may also have access).
class IpcTlsFiles {
public:
    // Identity files are a few KiB; anything much longer is not one.
    static constexpr size_t kMaxFileSize = 1024 * 1024;

    IpcTlsFiles();

    // False (logged at ERROR) when the file name is empty or the file cannot be read.
    bool readPublic(const std::string& path, const char* what, std::string& content) const;
    // As readPublic, and false (logged at ERROR) when the file is open to other users.
    bool readSecret(const std::string& path, const char* what, std::string& content) const;

private:
    bool read(const std::string& path, const char* what, bool secret, std::string& content) const;
    // The system's part: opens the file, checks a secret one, reads it.
    bool readFile(const std::string& path, const char* what, bool secret, std::string& content) const;

    log4cplus::Logger m_logger;
};

} // namespace yul
