#pragma once

#include <log4cplus/logger.h>

#include <string>
#include <vector>

namespace yul {

// The relay's TLS identity of one installation: a local certificate authority
// that may vouch only for the relay's host names, localhost and 127.0.0.1, the
// relay certificate it signed, and the relay's key encrypted under a random pass
// phrase. The authority's key exists only while the certificate is signed.
class RelayIdentity {
public:
    struct Files {
        std::string caPem;      // ca.pem
        std::string chainPem;   // relay-chain.pem: the relay certificate, then ca.pem
        std::string keyPem;     // relay.key: PKCS#8, AES-256 under the pass phrase
        std::string passPhrase; // relay.pass
    };

    static constexpr int kCertificateDays = 397;
    static constexpr int kAuthorityDays = 825;

    RelayIdentity();

    // A new identity for hosts (the first is the relay's, the certificate's
    // subject); false with the reason logged when a host name is not one or
    // OpenSSL fails.
    bool make(const std::vector<std::string>& hosts, Files& files) const;

    // Whether the identity is whole, its relay certificate was issued by its
    // authority for host and opens with its key, and neither certificate ends
    // within days days.
    bool lasts(const Files& files, const std::string& host, int days) const;

    static bool validHostName(const std::string& name);

private:
    log4cplus::Logger m_logger;
};

} // namespace yul
