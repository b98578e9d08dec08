/*
 * On Linux, trust is redirected by pointing SSL_CERT_FILE at the given PEM file for the object's
 * life.
 */
#include "frontend/tests/scopedsystemtrust.h"

#include "common/tests/environment.h"

#include <cstdlib>

namespace frontendtest {

struct ScopedSystemTrust::State {
    std::unique_ptr<std::string> old;
};

ScopedSystemTrust::ScopedSystemTrust(const std::string& caFile) : m_state(new State)
{
    // Keeps any earlier value so the destructor can restore it; if there was none, the destructor
    // unsets the variable.
    if (const char* old = std::getenv("SSL_CERT_FILE"))
        m_state->old = std::make_unique<std::string>(old);
    yul::test::setEnvironment("SSL_CERT_FILE", caFile);
}

ScopedSystemTrust::~ScopedSystemTrust()
{
    if (m_state->old)
        yul::test::setEnvironment("SSL_CERT_FILE", *m_state->old);
    else
        yul::test::unsetEnvironment("SSL_CERT_FILE");
}

bool ScopedSystemTrust::ok() const
{
    return true;
}

} // namespace frontendtest
