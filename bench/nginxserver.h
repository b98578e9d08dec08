#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace transferbench {

// Debian's nginx as a reference HTTPS server on a loopback port, started with a
// configuration and prefix of its own under `prefix` (nothing of the system's
// nginx set-up is read or touched). It answers the service's two transfer
// endpoints as a plain web server would:
//   POST /ui/doceditor_download_attachment  the bytes of `downloadFile`, from disk
//   POST /ui/doceditor_upload_attachment    the body streamed to `upstreamPort`
//                                           (plain HTTP) and thrown away there
// and logs every request with its length and the body size the upstream counted.
class NginxServer {
public:
    struct Options {
        boost::filesystem::path prefix;
        // Folder made by make-identity.sh: relay-chain.pem, relay.key, relay.pass.
        boost::filesystem::path identity;
        boost::filesystem::path downloadFile;
        unsigned short upstreamPort = 0;
    };

    // A request as nginx logged it.
    struct LoggedRequest {
        std::string uri;
        int status = 0;
        long long requestLength = 0;    // request line, header and body as read from the client
        long long upstreamReceived = -1; // body bytes the upstream received, -1 when not proxied
    };

    explicit NginxServer(const Options& options);
    // Stops it (SIGTERM, then SIGKILL after a while).
    ~NginxServer();

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // The nginx program on PATH or in /usr/sbin, or empty.
    static std::string program();

    bool started() const { return m_pid > 0 && m_port != 0; }
    unsigned short port() const { return m_port; }
    // The master process; the worker is its child.
    pid_t pid() const { return m_pid; }
    // Why it did not start.
    const std::string& failure() const { return m_failure; }

    std::vector<LoggedRequest> loggedRequests() const;

private:
    bool start(const std::string& nginx, unsigned short port);
    std::string configuration(unsigned short port) const;
    void stop();

    Options m_options;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
    std::string m_failure;
};

} // namespace transferbench
