#include "agent/namedmutex.h"

#include "common/datafolder.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yul {

namespace {

log4cplus::Logger logger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("NamedMutex"));
}

// A folder other users could place or swap files in would let them hold our
// lock or make us open their file.
bool safeFolder(const boost::filesystem::path& folder)
{
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        LOG4CPLUS_ERROR_FMT(logger(), "Refusing lock folder %s: owner %u, mode %o", folder.c_str(),
                            static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        return false;
    }
    return true;
}

// Makes the folder owner-only when it is missing; false (logged) when it is
// missing and cannot be made.
bool makeFolder(const boost::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    LOG4CPLUS_ERROR_FMT(logger(), "Failed to create lock folder %s: %s", folder.c_str(), std::strerror(errno));
    return false;
}

// Below the user's own data folder, which nobody else can create or enter.
// Both it and the lock folder must be ours alone: whoever could rename or
// replace either could hand us a lock of theirs.
boost::filesystem::path dataLockFolder()
{
    const boost::filesystem::path data = agentDataFolder();
    if (data.empty()) {
        LOG4CPLUS_ERROR(logger(), "No runtime folder and no data folder for the lock files");
        return {};
    }
    const boost::filesystem::path folder = data / "locks";
    if (!makeFolder(data) || !safeFolder(data) || !makeFolder(folder))
        return {};
    return folder;
}

} // namespace

NamedMutex::~NamedMutex()
{
    release();
}

void NamedMutex::release()
{
    if (m_native != kNone) {
        ::close(static_cast<int>(m_native));
        m_native = kNone;
        m_file.clear();
    }
}

boost::filesystem::path NamedMutex::lockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const boost::filesystem::path folder =
        runtime && runtime[0] == '/' ? boost::filesystem::path(runtime) : dataLockFolder();
    return !folder.empty() && safeFolder(folder) ? folder : boost::filesystem::path();
}

bool NamedMutex::create(const std::string& name)
{
    if (m_native != kNone)
        return false;
    const boost::filesystem::path folder = lockFolder();
    if (folder.empty())
        return false;
    const boost::filesystem::path file = folder / (name + ".lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LOG4CPLUS_ERROR_FMT(logger(), "Failed to open %s: %s", file.c_str(), std::strerror(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            LOG4CPLUS_ERROR_FMT(logger(), "Failed to lock %s: %s", file.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_native = fd;
    m_file = file;
    return true;
}

} // namespace yul
