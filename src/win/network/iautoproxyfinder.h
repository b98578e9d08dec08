#pragma once

#include <string>

namespace win {
namespace network {

// The answer of an automatic proxy lookup for one URL.
struct AutoProxyAnswer {
    bool direct = true;       // no proxy named: connect directly
    std::string proxyList;    // Windows list syntax, when not direct
    std::string bypassList;
};

enum class AutoProxyStatus {
    Ok,
    LoginFailure,  // the script server wants credentials; worth one retry with automatic logon
    Failed,
};

// Runs automatic proxy discovery or a proxy auto-configuration script.
class IAutoProxyFinder {
public:
    virtual ~IAutoProxyFinder() = default;
    // Opens the lookup session; false when it cannot be opened.
    virtual bool open() = 0;
    // Looks the URL up; an empty scriptUrl means automatic discovery.
    virtual AutoProxyStatus findProxy(const std::string& url, const std::string& scriptUrl, bool autoLogon,
                                      AutoProxyAnswer& answer) = 0;
};

} // namespace network
} // namespace win
