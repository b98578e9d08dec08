#include "transfer/curlcontext.h"

#include "common/deployment.h"

#include <log4cplus/loggingmacros.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace yul {
namespace YulNet {

void CurlContext::applyServiceTrust() {
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // No effect with OpenSSL, which checks no revocation unless asked to.
    curl_easy_setopt(m_handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    if (!Deployment::instance().serviceCaFile.empty()) {
        // Added to the store libcurl has already filled from the system bundle,
        // so both are trusted at once (CURLOPT_CAINFO would replace the bundle).
        curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_FUNCTION, &CurlContext::addServiceCa);
        curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_DATA, this);
    }
}

CURLcode CurlContext::addServiceCa(CURL*, void* sslContext, void* userData) {
    CurlContext* self = static_cast<CurlContext*>(userData);
    const std::string& file = Deployment::instance().serviceCaFile;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store || X509_STORE_load_file(store, file.c_str()) != 1) {
        char error[256] = {0};
        ERR_error_string_n(ERR_get_error(), error, sizeof error);
        ERR_clear_error();
        LOG4CPLUS_WARN_FMT(self->m_logger, "Cannot load service CA file %s: %s", file.c_str(), error);
    }
    return CURLE_OK;
}

} // namespace YulNet
} // namespace yul
