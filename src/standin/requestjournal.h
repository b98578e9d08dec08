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

} // namespace standin
} // namespace yul
