#include "transfer/curlcontext.h"

#include "common/deployment.h"

namespace yul {
namespace YulNet {

// Schannel checks the service's certificate against the Windows certificate
// store. A deployment that names its own service CA runs its own service:
// Schannel then checks against that CA file instead (it cannot add one CA to
// the store for a single request).
void CurlContext::applyServiceTrust() {
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Schannel asks for revocation lists, which a service behind a private CA
    // or a network without them cannot answer; the check is left out as on Linux.
    curl_easy_setopt(m_handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    const std::string& file = Deployment::instance().serviceCaFile;
    if (!file.empty())
        curl_easy_setopt(m_handle, CURLOPT_CAINFO, file.c_str());
}

} // namespace YulNet
} // namespace yul
