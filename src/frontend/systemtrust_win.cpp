#include "frontend/systemtrust.h"

#include "win/machinerootstore_win.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace yul {

bool SystemTrust::addTo(boost::asio::ssl::context& context, std::string& error)
{
    // Read for every connection, as the relay CA file is: an authority the
    // installer adds while the agent runs counts from the next attempt on.
    const win::MachineRootStore store;
    if (!store.isOpen()) {
        error = "the machine's root certificate store cannot be opened";
        return false;
    }
    X509_STORE* trusted = SSL_CTX_get_cert_store(context.native_handle());
    int added = 0;
    for (const win::MachineRootStore::Certificate& der : store.certificates()) {
        const unsigned char* data = der.data();
        X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
        if (!certificate)
            continue; // one the system keeps but OpenSSL cannot read
        if (X509_STORE_add_cert(trusted, certificate) == 1)
            ++added;
        X509_free(certificate);
    }
    if (added == 0) {
        error = "the machine's root certificate store holds no usable certificate";
        return false;
    }
    return true;
}

} // namespace yul
