/*
 * Makes and checks the relay's TLS identity. `make` creates a new local authority whose name
 * constraints admit only the given hosts, localhost and 127.0.0.1. It signs a server certificate
 * for those names with that authority, then drops the authority's key. The relay key is stored as
 * encrypted PKCS#8 under a random base64 pass phrase, which is stored beside it. `lasts` takes a
 * stored set of files and checks that the key opens and matches the relay certificate, that the
 * chain verifies against the stored authority for a host, and that both certificates stay valid
 * for a given number of days. `Owned` pointers release every OpenSSL object on each return path.
 */
#include "installer/relayidentity.h"

#include <log4cplus/loggingmacros.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace yul {

namespace {

// The same key size is used for both the authority key and the relay key.
constexpr int kKeyBits = 2048;
// Thirty-two random bytes encode to 44 base64 characters.
constexpr int kPassPhraseBytes = 32;
constexpr long kSecondsPerDay = 86400;

// One deleter with an overload per type, so `Owned<T>` picks the matching OpenSSL free function.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

// The reason of the last OpenSSL failure, its queue emptied.
std::string opensslError() {
    // The loop drains the whole error queue of the calling thread and joins the entries with "; ".
    // An empty queue gives "unknown error".
    std::string text;
    for (unsigned long code = ERR_get_error(); code; code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text.empty() ? "unknown error" : text;
}

Owned<EVP_PKEY> newKey() {
    // The empty key made here is freed by `reset`, either when the generated key replaces it or
    // when generation fails and null is returned.
    Owned<EVP_PKEY> key(EVP_PKEY_new());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY* made = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, kKeyBits) > 0 &&
        EVP_PKEY_keygen(ctx, &made) > 0)
        key.reset(made);
    else
        key.reset();
    EVP_PKEY_CTX_free(ctx);
    return key;
}

bool randomSerial(X509* certificate) {
    Owned<BIGNUM> serial(BN_new());
    // 127 random bits give a non-negative serial below 2^127, written into the certificate's
    // existing serial field.
    return serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
           BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate));
}

bool addName(X509_NAME* name, const char* field, const std::string& value) {
    // Length -1 takes the value up to its terminator; position -1 with set 0 appends the entry as
    // a new name component.
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                      -1, -1, 0) == 1;
}

// Adds extensions given in OpenSSL's configuration syntax, in order.
bool addExtensions(X509* certificate, X509* issuer, const std::vector<std::pair<int, std::string>>& extensions) {
    // With no configuration database, extension values cannot refer to configuration sections. The
    // issuer supplies the authority key identifier, and the subject supplies the "hash" subject
    // key identifier.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    for (const auto& extension : extensions) {
        Owned<X509_EXTENSION> made(X509V3_EXT_conf_nid(nullptr, &ctx, extension.first, extension.second.c_str()));
        // The extensions are added in the given order, and the first one that fails to build or
        // attach stops the loop.
        if (!made || !X509_add_ext(certificate, made.get(), -1))
            return false;
    }
    return true;
}

// A certificate for key, valid from now for days days; signing comes later.
Owned<X509> newCertificate(EVP_PKEY* key, int days) {
    Owned<X509> certificate(X509_new());
    // Version value 2 selects X.509 v3, which extensions require. The certificate is valid from
    // now until now plus `days` × 86400 seconds; for example, 365 days gives 31,536,000 seconds.
    if (!certificate || !X509_set_version(certificate.get(), 2) || !randomSerial(certificate.get()) ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * kSecondsPerDay) ||
        !X509_set_pubkey(certificate.get(), key))
        certificate.reset();
    return certificate;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // The data pointer points into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed; an empty or failed BIO gives an empty string.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string certificatePem(X509* certificate) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    return bio && PEM_write_bio_X509(bio.get(), certificate) ? bioText(bio.get()) : std::string();
}

Owned<X509> readCertificate(const std::string& pem) {
    // Only the first certificate of the text is read. For a chain file, that is the relay
    // certificate, because `make` writes it first.
    Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Owned<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool endsAfter(X509* certificate, time_t moment) {
    // `X509_cmp_time` returns 0 on error, so an unreadable date counts as not ending after the
    // moment.
    return X509_cmp_time(X509_get0_notAfter(certificate), &moment) > 0;
}

} // namespace

RelayIdentity::RelayIdentity() : m_logger(log4cplus::Logger::getInstance("RelayIdentity")) {}

bool RelayIdentity::validHostName(const std::string& name) {
    // A name must be 1 to 253 characters of ASCII letters, digits, dots and hyphens, and may not
    // begin or end with a dot.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.')
        return false;
    for (char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && c != '.' && c != '-')
            return false;
    }
    return true;
}

bool RelayIdentity::make(const std::vector<std::string>& hosts, Files& files) const {
    if (hosts.empty()) {
        LOG4CPLUS_ERROR(m_logger, "No host name for the relay identity");
        return false;
    }
    std::string permitted;
    std::string alternativeNames;
    // Every host is validated before anything is made. "localhost" is skipped because it is added
    // to both lists as a fixed entry. For example, hosts {"relay.lan", "localhost"} give permitted
    // "permitted;DNS:relay.lan," and alternativeNames "DNS:relay.lan,". The trailing commas join
    // these to the fixed tails below.
    for (const std::string& host : hosts) {
        if (!validHostName(host)) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Not a host name: %s", host.c_str());
            return false;
        }
        if (host == "localhost")
            continue;
        permitted += "permitted;DNS:" + host + ",";
        alternativeNames += "DNS:" + host + ",";
    }
    // The first host names both certificates, even when it is "localhost".
    const std::string& relayHost = hosts.front();

    unsigned char secret[kPassPhraseBytes];
    if (RAND_bytes(secret, sizeof secret) != 1) {
        LOG4CPLUS_ERROR_FMT(m_logger, "No random pass phrase: %s", opensslError().c_str());
        return false;
    }
    // Base64 needs 4 × ceil(32 / 3) = 44 characters plus a terminator, so the buffer holds 45
    // bytes.
    unsigned char encoded[4 * ((kPassPhraseBytes + 2) / 3) + 1];
    const int encodedLength = EVP_EncodeBlock(encoded, secret, sizeof secret);
    // The raw bytes and the encoded buffer are wiped; only the `passPhrase` string keeps the
    // value.
    OPENSSL_cleanse(secret, sizeof secret);
    const std::string passPhrase(reinterpret_cast<const char*>(encoded), static_cast<size_t>(encodedLength));
    OPENSSL_cleanse(encoded, sizeof encoded);

    // The authority's key lives only in this scope.
    Owned<EVP_PKEY> authorityKey = newKey();
    Owned<EVP_PKEY> relayKey = newKey();
    if (!authorityKey || !relayKey) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot make the keys: %s", opensslError().c_str());
        return false;
    }

    // The authority is self-issued: its issuer name is its own subject, its extensions are built
    // against itself, and it is signed with its own key. `pathlen:0` limits it to signing
    // end-entity certificates, and the critical name constraints limit the names it can vouch for.
    Owned<X509> authority = newCertificate(authorityKey.get(), kAuthorityDays);
    bool ok = authority != nullptr;
    if (ok) {
        X509_NAME* name = X509_get_subject_name(authority.get());
        ok = addName(name, "O", "Tandrel Document Editor") &&
             addName(name, "CN", "Tandrel Document Editor local CA (" + relayHost + ")") &&
             X509_set_issuer_name(authority.get(), name) &&
             addExtensions(authority.get(), authority.get(),
                           {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                            {NID_subject_key_identifier, "hash"},
                            {NID_name_constraints, "critical," + permitted +
                                                       "permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255"}}) &&
             X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0;
    }
    // The relay certificate is made only when the authority is complete. Its `keyid` authority key
    // identifier is taken from the authority's subject key identifier, which was added above. Its
    // alternative names stay within the authority's permitted names.
    Owned<X509> relay = ok ? newCertificate(relayKey.get(), kCertificateDays) : nullptr;
    ok = relay && addName(X509_get_subject_name(relay.get()), "CN", relayHost) &&
         X509_set_issuer_name(relay.get(), X509_get_subject_name(authority.get())) &&
         addExtensions(relay.get(), authority.get(),
                       {{NID_basic_constraints, "critical,CA:FALSE"},
                        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                        {NID_ext_key_usage, "serverAuth"},
                        {NID_subject_alt_name, alternativeNames + "DNS:localhost,IP:127.0.0.1"},
                        {NID_subject_key_identifier, "hash"},
                        {NID_authority_key_identifier, "keyid"}}) &&
         X509_sign(relay.get(), authorityKey.get(), EVP_sha256()) > 0;
    if (!ok) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot make the certificates: %s", opensslError().c_str());
        return false;
    }

    Owned<BIO> keyBio(BIO_new(BIO_s_mem()));
    // The key is encrypted with AES-256-CBC under a key derived from the pass phrase.
    if (!keyBio || !PEM_write_bio_PKCS8PrivateKey(keyBio.get(), relayKey.get(), EVP_aes_256_cbc(),
                                                  const_cast<char*>(passPhrase.c_str()),
                                                  static_cast<int>(passPhrase.size()), nullptr, nullptr)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot encrypt the relay key: %s", opensslError().c_str());
        return false;
    }
    Files made;
    made.caPem = certificatePem(authority.get());
    // The chain puts the relay certificate first and the authority after it; `lasts` relies on
    // this order.
    made.chainPem = certificatePem(relay.get()) + made.caPem;
    made.keyPem = bioText(keyBio.get());
    made.passPhrase = passPhrase;
    if (made.caPem.empty() || made.keyPem.empty()) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot write the identity: %s", opensslError().c_str());
        return false;
    }
    // `files` is assigned only on full success, so on any failure the caller's files are
    // unchanged.
    files = made;
    LOG4CPLUS_INFO_FMT(m_logger, "Made a relay identity for %s", relayHost.c_str());
    return true;
}

bool RelayIdentity::lasts(const Files& files, const std::string& host, int days) const {
    // A missing or empty part means there is no usable identity, which is logged as information,
    // not as an error.
    if (files.caPem.empty() || files.chainPem.empty() || files.keyPem.empty() || files.passPhrase.empty()) {
        LOG4CPLUS_INFO(m_logger, "The relay identity is missing or incomplete");
        return false;
    }
    Owned<X509> authority = readCertificate(files.caPem);
    Owned<X509> relay = readCertificate(files.chainPem);
    Owned<BIO> keyBio(BIO_new_mem_buf(files.keyPem.data(), static_cast<int>(files.keyPem.size())));
    // With no callback, OpenSSL uses the user-data argument as the pass phrase.
    Owned<EVP_PKEY> key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr,
                                                         const_cast<char*>(files.passPhrase.c_str()))
                               : nullptr);
    // `X509_check_private_key` confirms the decrypted key belongs to the relay certificate.
    if (!authority || !relay || !key || X509_check_private_key(relay.get(), key.get()) != 1) {
        LOG4CPLUS_INFO_FMT(m_logger, "The relay identity cannot be read: %s", opensslError().c_str());
        return false;
    }
    // The store holds only the stored authority, so the system's roots take no part in the
    // verification.
    Owned<X509_STORE> store(X509_STORE_new());
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!store || !ctx || !X509_STORE_add_cert(store.get(), authority.get()) ||
        !X509_STORE_CTX_init(ctx.get(), store.get(), relay.get(), nullptr)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot check the relay identity: %s", opensslError().c_str());
        return false;
    }
    // Verification then requires the relay certificate to name `host`.
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx.get()), host.c_str(), host.size());
    // Verification also checks that both certificates are valid now and that the relay's names
    // meet the authority's constraints. On failure the reason comes from the context, and the
    // error queue is cleared so it does not carry over.
    if (X509_verify_cert(ctx.get()) != 1) {
        LOG4CPLUS_INFO_FMT(m_logger, "The relay certificate does not hold for %s: %s", host.c_str(),
                           X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
        ERR_clear_error();
        return false;
    }
    // `days` is widened to `time_t` before the multiplication. For example, days 30 requires both
    // certificates to end more than 2,592,000 seconds from now.
    const time_t until = std::time(nullptr) + static_cast<time_t>(days) * kSecondsPerDay;
    if (!endsAfter(relay.get(), until) || !endsAfter(authority.get(), until)) {
        LOG4CPLUS_INFO_FMT(m_logger, "The relay identity ends within %d days", days);
        return false;
    }
    return true;
}

} // namespace yul
