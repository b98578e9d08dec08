#pragma once

#include <log4cplus/logger.h>

#include <deque>
#include <map>
#include <string>

namespace yul {
namespace standin {

// Failures ordered for the next requests of an endpoint, so that tests and the demo
// can see how the agent copes.
class FaultPlan {
public:
    enum class Action { Status, Delay, Close, Stall };

    struct Fault {
        Action action = Action::Status;
        unsigned status = 500;   // Status: the status answered
        unsigned delayMs = 0;    // Delay: the wait before answering normally
    };

    FaultPlan();

    // The endpoint is download, upload, lock, unlock, stat, store or "any"; the fault
    // applies to the next `count` matching requests, after the faults already
    // queued for that endpoint.
    void add(const std::string& endpoint, unsigned count, const Fault& fault);
    // The fault for this request, if any: one queued for its own endpoint first,
    // then one queued for any endpoint.
    bool take(const std::string& endpoint, Fault& fault);
    void clear();

    static bool parseAction(const std::string& text, Action& action);
    static bool knownEndpoint(const std::string& endpoint);

private:
    struct Entry {
        Fault fault;
        unsigned remaining;
    };
    bool takeFrom(const std::string& key, Fault& fault);

    log4cplus::Logger m_logger;
    std::map<std::string, std::deque<Entry>> m_queues;
};

} // namespace standin
} // namespace yul
