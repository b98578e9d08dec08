#pragma once
// Conditions of the machine that transfer tests bring about, each in its
// platform's own way.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace transfertest {

// Writes to `file` beyond its first `bytes` fail while the object lives, as
// they do on a full disk. Linux: the process's file-size limit (RLIMIT_FSIZE;
// SIGXFSZ ignored). Windows: another handle holds a lock on the file's range
// beyond `bytes`, as a program that has the document open does.
class WriteLimit {
public:
    WriteLimit(const boost::filesystem::path& file, std::uint64_t bytes);
    ~WriteLimit();
    // Whether writes beyond the limit do fail here: wine keeps range locks
    // between lockers only and lets writes through.
    bool holds() const;
    WriteLimit(const WriteLimit&) = delete;
    WriteLimit& operator=(const WriteLimit&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Keeps the system's certificate stores open for the rest of the process, so
// that TLS still finds them once a settings scratch stands in for the machine's
// registry. Windows (wine's crypt32 at least) reads the stores from
// HKEY_LOCAL_MACHINE when they are first opened; with the scratch in its place
// no root is trusted, the service CA included. Call before the scratch is made.
// Nothing to do on Linux.
void keepCertificateStoresOpen();

// No proxy for any URL, whatever the machine's settings. Linux: the proxy
// variables are removed from the environment. Windows: the user's Internet
// settings say "direct" (to be used inside a settings scratch).
void useDirectConnections();

// The user's proxy for https URLs while the object lives ("127.0.0.1:3128").
// Linux: https_proxy. Windows: the user's Internet settings, which WinHTTP
// reads (to be used inside a settings scratch, which keeps them from the user's own).
class ScopedHttpsProxy {
public:
    explicit ScopedHttpsProxy(const std::string& hostAndPort);
    ~ScopedHttpsProxy();
    ScopedHttpsProxy(const ScopedHttpsProxy&) = delete;
    ScopedHttpsProxy& operator=(const ScopedHttpsProxy&) = delete;
};

} // namespace transfertest
