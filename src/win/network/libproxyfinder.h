#pragma once

#include "win/network/iautoproxyfinder.h"

#include <log4cplus/logger.h>

#include <string>
#include <vector>

typedef struct pxProxyFactory_ pxProxyFactory;

namespace win {
namespace network {

// Automatic proxy lookup through libproxy.
//
// libproxy takes the location of the script (or the request for discovery) from
// the same user settings that EnvironmentProxySettings reads ("pac+<url>" or
// "wpad://" in the proxy variables), fetches the script (http:// or file://) and
// runs it with its pacrunner plugin. The script URL handed to findProxy is the
// one those settings name; it is only logged here.
//
// All finders share one libproxy factory that lives until the process ends.
class LibproxyFinder : public IAutoProxyFinder {
public:
    LibproxyFinder();
    ~LibproxyFinder() override;
    LibproxyFinder(const LibproxyFinder&) = delete;
    LibproxyFinder& operator=(const LibproxyFinder&) = delete;

    bool open() override;
    AutoProxyStatus findProxy(const std::string& url, const std::string& scriptUrl, bool autoLogon,
                              AutoProxyAnswer& answer) override;

    // Turns libproxy's answer (proxy URLs in order of preference, "direct://" for
    // a direct connection) into an answer in the Windows list syntax. Entries
    // after the first "direct://" are dropped; an answer that starts with it, or
    // holds nothing usable, is direct.
    static AutoProxyAnswer answerFromUrls(const std::vector<std::string>& urls);

private:
    log4cplus::Logger m_logger;
    pxProxyFactory* m_factory = nullptr;
};

} // namespace network
} // namespace win
