/*
 * Implements the event-log source over the Windows event-log API. The constructor opens the
 * channel enumeration once and keeps either its handle or the error code. channels walks that
 * handle path by path. exportChannel needs no enumeration: it exports a whole channel by its path
 * into the given file.
 */
#include "windowseventlog_win.h"

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>
#include <log4cplus/loggingmacros.h>

#include <windows.h>
#include <winevt.h>

namespace fs = boost::filesystem;

namespace yul {

std::unique_ptr<IEventLog> systemEventLog() { return std::unique_ptr<IEventLog>(new WindowsEventLog()); }

WindowsEventLog::WindowsEventLog() : m_logger(log4cplus::Logger::getInstance("WindowsEventLog")) {
    m_enumeration = EvtOpenChannelEnum(nullptr, 0);
    if (!m_enumeration) {
        m_openError = GetLastError();
        LOG4CPLUS_WARN_FMT(m_logger, "The event-log channels cannot be listed (error %lu)", m_openError);
    }
}

WindowsEventLog::~WindowsEventLog() {
    if (m_enumeration)
        EvtClose(static_cast<EVT_HANDLE>(m_enumeration));
}

bool WindowsEventLog::available() { return m_enumeration != nullptr; }

std::vector<std::string> WindowsEventLog::channels() {
    std::vector<std::string> paths;
    if (!m_enumeration)
        return paths;
    const EVT_HANDLE enumeration = static_cast<EVT_HANDLE>(m_enumeration);
    for (;;) {
        // Asked without a buffer, the call tells the length of the next path;
        // anything but "buffer too small" ends the list.
        DWORD used = 0;
        if (EvtNextChannelPath(enumeration, 0, nullptr, &used) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        // The length from the sizing call counts the terminating null, so the last character of
        // the string stays null; narrow reads through c_str and stops there.
        std::wstring path(used, L'\0');
        if (!EvtNextChannelPath(enumeration, used, &path[0], &used))
            break;
        paths.push_back(boost::nowide::narrow(path.c_str()));
    }
    // Every break reaches this point, so the normal end of the list shows ERROR_NO_MORE_ITEMS, and
    // only other codes are logged.
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_ITEMS)
        LOG4CPLUS_WARN_FMT(m_logger, "The channel list ended with error %lu", error);
    return paths;
}

bool WindowsEventLog::exportChannel(const std::string& channel, const fs::path& file) {
    // A null session means the local machine, and EvtExportLogChannelPath makes the second
    // argument a channel name rather than a log file; the query "*" selects every event.
    if (EvtExportLog(nullptr, boost::nowide::widen(channel).c_str(), L"*", file.wstring().c_str(),
                     EvtExportLogChannelPath))
        return true;
    LOG4CPLUS_DEBUG_FMT(m_logger, "Cannot export channel %s (error %lu)", channel.c_str(), GetLastError());
    return false;
}

} // namespace yul
