#pragma once

#include <log4cplus/logger.h>

#include <deque>
#include <string>

namespace yul {
namespace standin {

// Bodies of statistics or error-collection events: kept for the control interface
// and appended to a file, one line per event.
class EventRecorder {
public:
    explicit EventRecorder(std::string file);

    void add(const std::string& body);
    const std::deque<std::string>& events() const { return m_events; }

    // The line a body becomes in the file: the body as it came, with a line feed,
    // carriage return or backslash written as \n, \r or \\ so that one event stays
    // one line.
    static std::string fileLine(const std::string& body);

private:
    log4cplus::Logger m_logger;
    std::string m_file;
    std::deque<std::string> m_events;
};

} // namespace standin
} // namespace yul
