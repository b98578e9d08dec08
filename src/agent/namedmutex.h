#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace yul {

// A mutex with a name that is private to the user's login session: one
// process at a time holds it, and the system gives it back when that process
// ends, however it ends.
//
// On Windows it is a kernel mutex "Local\<name>" in the session's own
// namespace (the object a plain name means in a user's session), created not
// owned; holding it means having created it, and it lasts while a handle is
// open. Its handle is not inheritable. There is no lock folder and no file.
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
    bool held() const { return m_native != kNone; }
    void release();

    // The folder the lock files live in; created owner-only when missing. Empty
    // when there is none, when it is not safe (another owner, or writable by
    // others), and on Windows.
    static boost::filesystem::path lockFolder();
    // The lock file of the mutex this object holds; empty when it holds none.
    const boost::filesystem::path& file() const { return m_file; }

private:
    // The open lock file's descriptor on Linux, the mutex handle on Windows.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_native = kNone;
    boost::filesystem::path m_file;
};

} // namespace yul
