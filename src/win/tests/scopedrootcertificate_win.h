#pragma once

#include <string>
#include <vector>

namespace win {
namespace test {

// Puts a certificate into the machine's trusted root store (LocalMachine ROOT)
// for the life of the object, as the installer does with the relay's authority,
// and takes it out again afterwards unless it was there before. The store is
// the machine's own (under wine, the prefix's registry): use certificates that
// no other test relies on.
class ScopedRootCertificate {
public:
    // `pem` holds one PEM certificate.
    explicit ScopedRootCertificate(const std::string& pem);
    ~ScopedRootCertificate();
    ScopedRootCertificate(const ScopedRootCertificate&) = delete;
    ScopedRootCertificate& operator=(const ScopedRootCertificate&) = delete;

    // Whether the certificate is in the store now (added or already there).
    bool present() const { return m_present; }

private:
    std::vector<unsigned char> m_der;
    bool m_present = false;
    bool m_added = false;
};

} // namespace test
} // namespace win
