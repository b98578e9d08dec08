/*
 * Wraps an OpenSSL SHA-1 context: the constructor starts it, update feeds it, and finish ends it
 * and writes the result in hex. m_ok turns false at the first failed step, after which update does
 * nothing and finish returns an empty string. finish also clears m_ok, so the digest is read only
 * once.
 */
#include "transfer/sha1digest.h"

#include <openssl/evp.h>

namespace yul {

Sha1Digest::Sha1Digest() : m_context(EVP_MD_CTX_new()), m_ok(false) {
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) == 1;
}

Sha1Digest::~Sha1Digest() { EVP_MD_CTX_free(m_context); }

bool Sha1Digest::update(const void* data, std::size_t size) {
    m_ok = m_ok && EVP_DigestUpdate(m_context, data, size) == 1;
    return m_ok;
}

std::string Sha1Digest::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &length) != 1)
        return std::string();
    m_ok = false;
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

std::string Sha1Digest::ofText(const std::string& text) {
    Sha1Digest digest;
    digest.update(text.data(), text.size());
    return digest.finish();
}

} // namespace yul
