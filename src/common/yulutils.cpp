#include "yulutils.h"

#include "win/network/proxyresolver.h"

#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <exception>

namespace yul {

namespace fs = boost::filesystem;

ProxyInfo toProxyInfo(const win::network::ProxyServer& proxy) {
    ProxyInfo info;
    if (proxy.type() == win::network::ProxyServer::Http)
        info.kind = 1;
    else if (proxy.type() == win::network::ProxyServer::Https)
        info.kind = 2;
    if (info.kind != 0) {
        info.host = proxy.host();
        info.port = proxy.port();
    }
    return info;
}

std::string proxyUrl(const ProxyInfo& info) {
    if (info.kind != 1 && info.kind != 2)
        return std::string();
    return (info.kind == 1 ? "http://" : "https://") + info.host + ":" + std::to_string(info.port);
}

ProxyInfo proxyForUrl(const std::string& url) {
    try {
        win::network::ProxyResolver resolver;
        win::network::ProxyServerPtr proxy = resolver.getProxy(url);
        if (proxy)
            return toProxyInfo(*proxy);
    } catch (const std::exception&) {
        // The resolver does not throw; a failure here leaves a direct connection.
    }
    return ProxyInfo();
}

bool isConnected(const std::string& url, IConnectivityProbe& probe) {
    try {
        // Only a URL without any scheme gets one; "https://host/" stays as it is.
        std::string target = url.find("://") == std::string::npos ? "http://" + url : url;
        bool viaProxy = false;
        if (!probe.connectedState(target, viaProxy))
            return false;
        if (viaProxy)
            return true;
        return probe.checkConnection(target) != IConnectivityProbe::CheckResult::NotConnected;
    } catch (const std::exception&) {
        return false;
    }
}

bool isConnected(const std::string& url) {
    std::unique_ptr<IConnectivityProbe> probe = systemConnectivityProbe();
    return probe && isConnected(url, *probe);
}

bool YulUtils::copyToDesktop(const fs::path& path, log4cplus::Logger& logger) {
    try {
        const fs::path desktop = desktopFolder();
        if (desktop.empty()) {
            LOG4CPLUS_DEBUG_FMT(logger, "Cannot save file %s, error: %d", path.string().c_str(), ENOENT);
            return false;
        }
        const std::string stem = path.stem().string();
        const std::string extension = path.extension().string();
        for (int n = -1; n <= 98; ++n) {
            fs::path name;
            if (n == -1)
                name = path.filename();
            else if (n == 0)
                name = stem + "_copy" + extension;
            else
                name = stem + "_copy_" + std::to_string(n) + extension;
            boost::system::error_code ec;
            fs::copy_file(path, desktop / name, fs::copy_options::none, ec);
            if (!ec)
                return true;
            if (ec == boost::system::errc::file_exists)
                continue;
            LOG4CPLUS_DEBUG_FMT(logger, "Cannot save file %s, error: %d", path.string().c_str(), ec.value());
            return false;
        }
        LOG4CPLUS_DEBUG_FMT(logger, "Cannot save file %s, too much copies", path.string().c_str());
    } catch (const std::exception& e) {
        LOG4CPLUS_DEBUG_FMT(logger, "Cannot save file %s: %s", path.string().c_str(), e.what());
    }
    return false;
}

} // namespace yul
