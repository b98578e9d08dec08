/*
 * Brings about the test host conditions on Linux through process-wide state: the soft file-size
 * limit for WriteLimit, and the proxy environment variables for useDirectConnections and
 * ScopedHttpsProxy. Since both belong to the whole process, they apply to every file written and
 * every request made while they are in place.
 */
#include "hostconditions.h"

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace transfertest {

struct WriteLimit::State {
    rlimit old{};
};

WriteLimit::WriteLimit(const boost::filesystem::path&, std::uint64_t bytes) : m_state(new State) {
    ::getrlimit(RLIMIT_FSIZE, &m_state->old);
    // Writes beyond the limit fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the saved limits leaves the hard limit as it was; only the soft limit drops,
    // and the process may raise it back up to the hard limit in the destructor.
    rlimit small = m_state->old;
    small.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &small);
}

WriteLimit::~WriteLimit() { ::setrlimit(RLIMIT_FSIZE, &m_state->old); }

bool WriteLimit::holds() const { return true; }

void keepCertificateStoresOpen() {}

void useDirectConnections() {
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        ::unsetenv(name);
}

ScopedHttpsProxy::ScopedHttpsProxy(const std::string& hostAndPort) {
    ::setenv("https_proxy", ("http://" + hostAndPort).c_str(), 1);
}

ScopedHttpsProxy::~ScopedHttpsProxy() { ::unsetenv("https_proxy"); }

} // namespace transfertest
