/*
 * On Windows, the State reads the PEM file into a ScopedRootCertificate held for the object's
 * life, and ok() reports whether that certificate is present.
 */
#include "frontend/tests/scopedsystemtrust.h"

#include "common/tests/scratchfolder.h"
#include "win/tests/scopedrootcertificate_win.h"

namespace frontendtest {

struct ScopedSystemTrust::State {
    explicit State(const std::string& caFile) : certificate(yul::test::readFile(caFile)) {}
    win::test::ScopedRootCertificate certificate;
};

ScopedSystemTrust::ScopedSystemTrust(const std::string& caFile) : m_state(new State(caFile)) {}

ScopedSystemTrust::~ScopedSystemTrust() = default;

bool ScopedSystemTrust::ok() const
{
    return m_state->certificate.present();
}

} // namespace frontendtest
