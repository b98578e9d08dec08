#pragma once

#include "supporttool/idumpedinfo.h"
#include "win/network/proxyresolver.h"

#include <log4cplus/logger.h>

#include <functional>
#include <memory>
#include <string>

namespace yul {

// The system collector: the system's name and version, its bitness, and the
// proxy the user's settings choose for the service's main address.
class WindowsInfo : public IDumpedInfo {
public:
    struct SystemFacts {
        bool error = false;
        std::string versionName; // on Linux: the distribution's pretty name and the kernel release
        bool is64Bit = false;    // the system's bitness, whatever this program's build
    };
    typedef std::function<SystemFacts()> FactsSource;
    typedef std::function<std::unique_ptr<win::network::ProxyResolver>()> ResolverFactory;

    // This system, the system's proxy settings and the deployment's main host.
    WindowsInfo();
    WindowsInfo(FactsSource facts, ResolverFactory resolvers, std::string serviceUrl);
    virtual ~WindowsInfo() = default;

    std::string name() const override { return "Windows"; }
    bool collect() override;
    std::string text() const override;
    bool dump(const boost::filesystem::path& folder) override;

    // The content of "Windows.txt".
    std::string detailedReport() const;

    static SystemFacts systemFacts();

private:
    log4cplus::Logger m_logger;
    FactsSource m_facts;
    ResolverFactory m_resolvers;
    std::string m_serviceUrl;
    std::string m_versionName;
    bool m_is64Bit = false;
    std::string m_proxy;
};

} // namespace yul
