#pragma once

#include <boost/asio/ssl/context.hpp>

#include <string>

namespace yul {

// The authorities the system trusts for TLS servers, for a relay client that
// has no relay CA file of its own.
//
// Linux: OpenSSL's default locations (SSL_CERT_FILE and SSL_CERT_DIR, else the
// distribution's bundle).
// Windows: the machine's trusted root store (LocalMachine ROOT), where the
// installer puts the relay's authority; OpenSSL's own default locations name
// nothing on Windows.
class SystemTrust {
public:
    // Adds them to the context; false with `error` saying why when none could be.
    static bool addTo(boost::asio::ssl::context& context, std::string& error);
};

} // namespace yul
