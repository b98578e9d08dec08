/*
 * Wraps the Windows certificate API for the local machine's ROOT store. The constructor opens the
 * system store read-only, for lookups by SHA-1 hash and for listing. add and remove each open the
 * registry part of that store for writing and close it before returning. A local
 * CertificateContext parses DER bytes and frees itself, and its SHA-1 hash drives contains,
 * thumbprint and remove.
 */
#include "win/machinerootstore_win.h"

#include <windows.h>
#include <wincrypt.h>

#include <log4cplus/loggingmacros.h>

namespace win {

namespace {

const char kBeginCertificate[] = "-----BEGIN CERTIFICATE-----";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Counts non-overlapping matches by resuming each search just past the previous one; fromPem uses
// it to refuse text with no certificate block or with several.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Frees the context when it goes.
class CertificateContext {
public:
    // Empty bytes skip the parse and leave the context null, so operator bool and sha1 report
    // failure without calling the API.
    explicit CertificateContext(const MachineRootStore::Certificate& der)
        : m_context(der.empty() ? nullptr
                                : CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                               static_cast<DWORD>(der.size()))) {}
    ~CertificateContext() {
        if (m_context)
            CertFreeCertificateContext(m_context);
    }
    CertificateContext(const CertificateContext&) = delete;
    CertificateContext& operator=(const CertificateContext&) = delete;

    explicit operator bool() const { return m_context != nullptr; }
    // The SHA-1 hash of the encoded certificate; false when it cannot be had.
    bool sha1(BYTE (&hash)[20]) const {
        // size works both ways: it goes in as the buffer's capacity and comes out as the length
        // written. Any length other than 20 bytes counts as failure.
        DWORD size = sizeof hash;
        return m_context && CertGetCertificateContextProperty(m_context, CERT_SHA1_HASH_PROP_ID, hash, &size) &&
               size == sizeof hash;
    }

private:
    PCCERT_CONTEXT m_context;
};

// The registry part of the system store, opened for writing: certificates put
// there are trusted by every program of the machine. (Under wine, deleting
// through the whole system store reports success and leaves the certificate.)
HCERTSTORE openWritable() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
}

// Reads GetLastError at once, so it must run right after the failing call, before anything else
// can overwrite the thread's error code.
MachineRootStore::Change changeFailed(MachineRootStore::Change::Outcome outcome) {
    MachineRootStore::Change change;
    change.outcome = outcome;
    change.error = GetLastError();
    return change;
}

} // namespace

// OPEN_EXISTING keeps a missing store from being created, and READONLY limits this handle to
// contains and certificates.
MachineRootStore::MachineRootStore() : m_logger(log4cplus::Logger::getInstance("MachineRootStore")) {
    m_store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                            CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                            L"ROOT");
    if (!m_store)
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot open the machine's root certificate store (error %lu)", GetLastError());
}

MachineRootStore::~MachineRootStore() {
    if (m_store)
        CertCloseStore(static_cast<HCERTSTORE>(m_store), 0);
}

bool MachineRootStore::contains(const Certificate& certificate) const {
    const CertificateContext wanted(certificate);
    BYTE hash[20];
    if (!m_store || !wanted.sha1(hash))
        return false;
    CRYPT_HASH_BLOB blob = {sizeof hash, hash};
    // Matching is by hash, so only the identical encoding is found. The context that is found is
    // freed straight away, since only whether it exists matters.
    PCCERT_CONTEXT found = CertFindCertificateInStore(static_cast<HCERTSTORE>(m_store), kEncoding, 0,
                                                      CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!found)
        return false;
    CertFreeCertificateContext(found);
    return true;
}

std::vector<MachineRootStore::Certificate> MachineRootStore::certificates() const {
    std::vector<Certificate> all;
    if (!m_store)
        return all;
    // Each call frees the context it is given and returns the next one.
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(static_cast<HCERTSTORE>(m_store), context)) != nullptr)
        all.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    return all;
}

MachineRootStore::Certificate MachineRootStore::fromPem(const std::string& pem) {
    // The MAXDWORD check keeps the DWORD casts below from cutting the length short.
    if (occurrences(pem, kBeginCertificate) != 1 || pem.size() > MAXDWORD)
        return {};
    // The decoder reads the block between the BEGIN and END lines.
    DWORD size = 0;
    // With a null buffer, the call only reports the decoded size; a size of zero means there is
    // nothing to decode.
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr) ||
        size == 0)
        return {};
    Certificate der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
        return {};
    // The vector is trimmed to the byte count that the second call reports.
    der.resize(size);
    // Base64 that is no certificate is refused here rather than when used.
    if (!CertificateContext(der))
        return {};
    return der;
}

std::string MachineRootStore::thumbprint(const Certificate& certificate) {
    const CertificateContext context(certificate);
    BYTE hash[20];
    if (!context.sha1(hash))
        return std::string();
    // Upper-case digits, two per byte, high nibble first: the byte 0x3A becomes "3A", so 20 bytes
    // give 40 characters.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (BYTE b : hash) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

MachineRootStore::Change MachineRootStore::add(const Certificate& certificate) {
    HCERTSTORE store = openWritable();
    if (!store)
        return changeFailed(Change::Outcome::CannotOpen);
    Change change;
    // CERT_STORE_ADD_USE_EXISTING leaves an equal certificate that is already present untouched
    // and still reports success.
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, certificate.data(),
                                          static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_USE_EXISTING,
                                          nullptr))
        change = changeFailed(Change::Outcome::Failed);
    CertCloseStore(store, 0);
    return change;
}

MachineRootStore::Change MachineRootStore::remove(const Certificate& certificate) {
    HCERTSTORE store = openWritable();
    if (!store)
        return changeFailed(Change::Outcome::CannotOpen);
    Change change;
    const CertificateContext wanted(certificate);
    BYTE hash[20];
    if (wanted.sha1(hash)) {
        CRYPT_HASH_BLOB blob = {sizeof hash, hash};
        // Deleting frees the context it is given.
        PCCERT_CONTEXT found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
        // No match is not an error: change stays Done, so removing an absent certificate succeeds.
        if (found && !CertDeleteCertificateFromStore(found))
            change = changeFailed(Change::Outcome::Failed);
    } else {
        // Bytes that do not parse or give no hash yield CannotRead, with whatever GetLastError
        // holds at that point.
        change = changeFailed(Change::Outcome::CannotRead);
    }
    CertCloseStore(store, 0);
    return change;
}

} // namespace win
