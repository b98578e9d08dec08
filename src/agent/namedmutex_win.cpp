#include "agent/namedmutex.h"

#include <boost/nowide/convert.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <windows.h>

namespace yul {

namespace {

log4cplus::Logger logger()
{
    return log4cplus::Logger::getInstance("NamedMutex");
}

HANDLE toHandle(std::intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

} // namespace

NamedMutex::~NamedMutex()
{
    release();
}

void NamedMutex::release()
{
    if (m_native != kNone) {
        CloseHandle(toHandle(m_native));
        m_native = kNone;
    }
}

boost::filesystem::path NamedMutex::lockFolder()
{
    return boost::filesystem::path();
}

bool NamedMutex::create(const std::string& name)
{
    if (m_native != kNone)
        return false;
    // Default security, not owned: the mutex exists while some process has it
    // open, and only the process whose call made it holds it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, boost::nowide::widen("Local\\" + name).c_str());
    const DWORD error = GetLastError();
    if (!mutex) {
        LOG4CPLUS_ERROR_FMT(logger(), "Failed to create mutex %s: error %lu", name.c_str(), error);
        return false;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    m_native = reinterpret_cast<std::intptr_t>(mutex);
    return true;
}

} // namespace yul
