/*
 * Wraps an IEventLog as a diagnostics collector. Whether logs exist is decided once, in the
 * constructor. collect() takes a snapshot of the channel names, and dump() exports each name in
 * that snapshot into a subfolder named after the section. dump() depends on collect() having run
 * first; without it the list is empty and only the folder is made.
 */
#include "eventviewerinfo.h"

#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>

namespace fs = boost::filesystem;

namespace yul {

EventViewerInfo::EventViewerInfo() : EventViewerInfo(systemEventLog()) {}

EventViewerInfo::EventViewerInfo(std::unique_ptr<IEventLog> eventLog)
    : m_logger(log4cplus::Logger::getInstance("EventViewerInfo")), m_eventLog(std::move(eventLog)) {
    // A null event log counts as unavailable, so collect() refuses and text() reports "not found".
    m_available = m_eventLog && m_eventLog->available();
}

bool EventViewerInfo::collect() {
    if (!m_available)
        return false;
    m_channels = m_eventLog->channels();
    return true;
}

std::string EventViewerInfo::text() const { return m_available ? "logs collected" : "not found"; }

bool EventViewerInfo::dump(const fs::path& folder) {
    const fs::path target = folder / name();
    boost::system::error_code ec;
    fs::create_directory(target, ec);
    // An already existing folder is accepted; a failed create or a non-folder at the path ends the
    // dump.
    if (ec || !fs::is_directory(target, ec))
        return false;
    for (const std::string& channel : m_channels) {
        // A channel name with a separator would name a file outside this folder.
        if (channel.empty() || channel.find('/') != std::string::npos || channel[0] == '.')
            continue;
        if (!m_eventLog->exportChannel(channel, target / (channel + m_eventLog->exportExtension())))
            LOG4CPLUS_WARN_FMT(m_logger, "Cannot export channel %s", channel.c_str());
    }
    // Failed channel exports are only logged; the dump still reports success.
    return true;
}

} // namespace yul
