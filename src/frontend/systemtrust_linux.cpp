/*
 * Loads OpenSSL's default verify paths into the context and reports the error's message on
 * failure.
 */
#include "frontend/systemtrust.h"

namespace yul {

bool SystemTrust::addTo(boost::asio::ssl::context& context, std::string& error)
{
    boost::system::error_code ec;
    context.set_default_verify_paths(ec);
    if (ec)
        error = ec.message();
    return !ec;
}

} // namespace yul
