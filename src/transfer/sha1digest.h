#pragma once

#include <cstddef>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace yul {

// Incremental SHA-1 (OpenSSL), written out as 40 lower-case hex characters.
class Sha1Digest {
public:
    Sha1Digest();
    ~Sha1Digest();

    Sha1Digest(const Sha1Digest&) = delete;
    Sha1Digest& operator=(const Sha1Digest&) = delete;

    // False when the digest could not be set up or fed.
    bool update(const void* data, std::size_t size);
    // The hex digest of everything fed; empty on failure. Ends the digest.
    std::string finish();

    static std::string ofText(const std::string& text);

private:
    EVP_MD_CTX* m_context;
    bool m_ok;
};

} // namespace yul
