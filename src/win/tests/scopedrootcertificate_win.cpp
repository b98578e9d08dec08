/*
 * Converts the PEM text to DER, adds it to the machine root store unless it is already there, and
 * on destruction removes it only when this object added it. Text that does not convert leaves the
 * certificate absent.
 */
#include "win/tests/scopedrootcertificate_win.h"

#include "win/machinerootstore_win.h"

namespace win {
namespace test {

ScopedRootCertificate::ScopedRootCertificate(const std::string& pem) : m_der(MachineRootStore::fromPem(pem)) {
    if (m_der.empty())
        return;
    if (MachineRootStore().contains(m_der)) {
        m_present = true;
        return;
    }
    m_added = MachineRootStore::add(m_der).done();
    m_present = m_added;
}

ScopedRootCertificate::~ScopedRootCertificate() {
    if (m_added)
        MachineRootStore::remove(m_der);
}

} // namespace test
} // namespace win
