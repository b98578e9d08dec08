#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace yul {
namespace standin {

// What happened to one request of the service API, for tests and the demo. Never
// holds a token.
struct RequestRecord {
    std::string endpoint;   // download, upload, lock, unlock, stat or store
    std::string attachment; // empty when the token was not valid
    unsigned status = 0;    // the status answered; 0 while none was (dropped, stalled)
    std::uint64_t length = 0; // request body bytes received
};

// The service API's requests in arrival order. A session fills its record in as
// the exchange goes on; clearing the journal leaves records held by sessions
// alive but no longer listed.
class RequestJournal {
public:
    std::shared_ptr<RequestRecord> add(const std::string& endpoint);
    const std::deque<std::shared_ptr<RequestRecord>>& records() const { return m_records; }
    void clear() { m_records.clear(); }

private:
    std::deque<std::shared_ptr<RequestRecord>> m_records;
};

// Bodies of statistics or error-collection events: kept for the control interface
// and appended to a file, one line per event.
class EventRecorder {
public:
    EventRecorder(std::string loggerName, std::string file);

    void add(const std::string& body);
    const std::deque<std::string>& events() const { return m_events; }

    // The line a body becomes in the file: the body as it came, with a line feed,
    // carriage return or backslash written as \n, \r or \\ so that one event stays
    // one line.
    static std::string fileLine(const std::string& body);

private:
    std::string m_loggerName;
    std::string m_file;
    std::deque<std::string> m_events;
};

} // namespace standin
} // namespace yul
