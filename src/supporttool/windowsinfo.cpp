/*
 * Gathers the system description when collect is called and renders it two ways: a short text and
 * the Windows.txt report. collect asks the facts source and then a freshly made resolver for the
 * proxy chosen for the service address. It stores the results in members that text, detailedReport
 * and dump only read. Before a collect that succeeds, those strings are empty.
 */
#include "windowsinfo.h"

#include "common/deployment.h"
#include "supporttool/supportarchive.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

namespace {

// Indexed by the proxy's type, which collect keeps within 0 to 3 before indexing.
const char* const kProxyTypeNames[] = {"http", "https", "ftp", "socks", "no proxy"};

} // namespace

WindowsInfo::WindowsInfo()
    : WindowsInfo(&WindowsInfo::systemFacts,
                  [] { return std::unique_ptr<win::network::ProxyResolver>(new win::network::ProxyResolver()); },
                  Deployment::instance().hostUs) {}

WindowsInfo::WindowsInfo(FactsSource facts, ResolverFactory resolvers, std::string serviceUrl)
    : m_logger(log4cplus::Logger::getInstance("WindowsInfo")),
      m_facts(std::move(facts)), m_resolvers(std::move(resolvers)), m_serviceUrl(std::move(serviceUrl)) {}

bool WindowsInfo::collect() {
    SystemFacts facts = m_facts();
    // On an error collect still reports success and leaves the stored version and proxy untouched.
    // A first collect that fails therefore yields the text "version:  32bit" and an empty report.
    if (facts.error) {
        LOG4CPLUS_WARN(m_logger, "The system's version cannot be read");
        return true;
    }
    m_versionName = facts.versionName;
    m_is64Bit = facts.is64Bit;

    win::network::ProxyServerPtr proxy = m_resolvers()->getProxy(m_serviceUrl);
    if (!proxy || proxy->isNone() || proxy->type() < 0 || proxy->type() > 3)
        m_proxy = "No proxy detected";
    else
        m_proxy = std::string(kProxyTypeNames[proxy->type()]) + "://" + proxy->host() + ":" +
                  std::to_string(proxy->port());
    LOG4CPLUS_DEBUG_FMT(m_logger, "System %s, proxy %s", m_versionName.c_str(), m_proxy.c_str());
    return true;
}

std::string WindowsInfo::text() const {
    std::string text = "version: " + m_versionName + (m_is64Bit ? " 64bit" : " 32bit");
    if (!m_proxy.empty())
        text += "\r\nsystem proxy: " + m_proxy;
    return text;
}

std::string WindowsInfo::detailedReport() const {
    std::string report;
    if (!m_versionName.empty())
        report += "Windows " + m_versionName + "\r\nBitness: " + (m_is64Bit ? "64" : "32") + "\r\n";
    if (!m_proxy.empty())
        report += "Network: \r\nProxy: " + m_proxy + "\r\n";
    return report;
}

bool WindowsInfo::dump(const boost::filesystem::path& folder) {
    return writeReportFile(folder / (name() + ".txt"), detailedReport());
}

} // namespace yul
