/*
 * Keeps the last kMaxRecordedEvents event bodies in memory, dropping the oldest first. Each body
 * is also appended as one escaped line to a file that is opened anew for every event.
 */
#include "standin/eventrecorder.h"

#include "standin/standinlimits.h"

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace yul {
namespace standin {

EventRecorder::EventRecorder(std::string file)
    : m_logger(log4cplus::Logger::getInstance("EventRecorder")), m_file(std::move(file))
{
}

void EventRecorder::add(const std::string& body)
{
    // Only the memory copy is capped; the file keeps growing.
    if (m_events.size() >= kMaxRecordedEvents) {
        m_events.pop_front();
    }
    m_events.push_back(body);
    // Events name users: the file is the server user's alone.
    std::string line = fileLine(body) + "\n";
    // O_APPEND puts each line at the file's current end. A short write or failed close is logged,
    // and the event stays in memory either way.
    int fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) {
        written = ::close(fd) == 0 && written;
    }
    if (!written) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot append to %s: %s",
                            m_file.c_str(), std::strerror(errno));
    }
}

// For example, a body of a, a line feed and b becomes the four characters a\nb.
std::string EventRecorder::fileLine(const std::string& body)
{
    std::string line;
    line.reserve(body.size());
    for (char c : body) {
        switch (c) {
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '\\': line += "\\\\"; break;
        default: line.push_back(c);
        }
    }
    return line;
}

} // namespace standin
} // namespace yul
