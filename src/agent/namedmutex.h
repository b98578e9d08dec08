#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace yul {

// A mutex with a name that is private to the user's login session: one
// process at a time holds it, and the system gives it back when that process
// ends, however it ends.
//
// On Linux it is an exclusive flock on "<name>.lock" in the user's runtime
// folder ($XDG_RUNTIME_DIR), opened close-on-exec so that programs the holder
// starts never inherit it. Without a runtime folder (su, startx, VNC) the locks
// live in "locks" under the agent data folder: a shared folder such as /tmp
// would let another user make the folder first and keep the agent from
// starting.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True only when this call took the mutex (nobody held it before).
    bool create(const std::string& name);
    bool held() const { return m_fd >= 0; }
    void release();

    // The folder the lock files live in; created owner-only when missing. Empty
    // when there is none or when it is not safe (another owner, or writable by
    // others).
    static boost::filesystem::path lockFolder();
    // The lock file of the mutex this object holds; empty when it holds none.
    const boost::filesystem::path& file() const { return m_file; }

private:
    int m_fd = -1;
    boost::filesystem::path m_file;
};

} // namespace yul
