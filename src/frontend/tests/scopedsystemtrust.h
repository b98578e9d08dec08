#pragma once

#include <memory>
#include <string>

namespace frontendtest {

// Makes the system trust store that the relay client falls back on vouch for
// the authority in `caFile` (PEM), for the life of the object.
// Linux: OpenSSL's default file, SSL_CERT_FILE, names it (restored afterwards).
// Windows: the certificate is in the machine's trusted root store, as the
// installer leaves it (taken out afterwards).
class ScopedSystemTrust {
public:
    explicit ScopedSystemTrust(const std::string& caFile);
    ~ScopedSystemTrust();
    ScopedSystemTrust(const ScopedSystemTrust&) = delete;
    ScopedSystemTrust& operator=(const ScopedSystemTrust&) = delete;

    // False when the store could not be made to hold it.
    bool ok() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace frontendtest
