#pragma once

#include <log4cplus/logger.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace yul {
namespace standin {

// Failures ordered for the next requests of an endpoint, so that tests and the demo
// can see how the agent copes.
class FaultPlan {
public:
    // Status: answer with that status. Delay: answer normally after a wait. Close:
    // drop the connection. Stall: never answer. Redirect: a 3xx with a Location and
    // a small page as body. Drip: the normal answer, its body one byte at a time.
    // Endless: a chunked body that does not end. Oversize: a Content-Length far
    // beyond what follows, then filler.
    enum class Action { Status, Delay, Close, Stall, Redirect, Drip, Endless, Oversize };

    struct Fault {
        Action action = Action::Status;
        unsigned status = 500;   // Status, Redirect: the status answered
        unsigned delayMs = 0;    // Delay: the wait before answering; Drip: the pause between bytes
        std::uint64_t length = 0; // Oversize: the Content-Length declared
    };

    // What an order leaves out.
    static constexpr unsigned kRedirectStatus = 302;
    static constexpr unsigned kDripIntervalMs = 500;
    static constexpr std::uint64_t kOversizeLength = 1ull << 50;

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
