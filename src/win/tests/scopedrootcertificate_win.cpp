#include "win/tests/scopedrootcertificate_win.h"

#include "win/machinerootstore_win.h"

#include <windows.h>
#include <wincrypt.h>

namespace win {
namespace test {

namespace {

// The store's registry part, where certificates added to the machine's root
// store are kept. (Deleting through the whole system store reports success
// under wine but leaves the certificate in place.)
HCERTSTORE openWritable() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
}

} // namespace

ScopedRootCertificate::ScopedRootCertificate(const std::string& pem) : m_der(MachineRootStore::fromPem(pem)) {
    if (m_der.empty())
        return;
    if (MachineRootStore().contains(m_der)) {
        m_present = true;
        return;
    }
    HCERTSTORE store = openWritable();
    if (!store)
        return;
    m_added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, m_der.data(), static_cast<DWORD>(m_der.size()),
                                               CERT_STORE_ADD_NEW, nullptr) != FALSE;
    m_present = m_added;
    CertCloseStore(store, 0);
}

ScopedRootCertificate::~ScopedRootCertificate() {
    if (!m_added)
        return;
    HCERTSTORE store = openWritable();
    if (!store)
        return;
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, m_der.data(), static_cast<DWORD>(m_der.size()));
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (wanted && CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
        CRYPT_HASH_BLOB blob = {size, hash};
        // Deleting frees the context it is given.
        if (PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr))
            CertDeleteCertificateFromStore(found);
    }
    if (wanted)
        CertFreeCertificateContext(wanted);
    CertCloseStore(store, 0);
}

} // namespace test
} // namespace win
