/*
 * Keeps one queue of fault orders per endpoint name, each order holding a fault and how many more
 * requests it serves. take consumes one use from the endpoint's own queue and falls back to the
 * "any" queue. Orders for one endpoint therefore run in the order given, and specific orders win
 * over general ones.
 */
#include "standin/faultplan.h"

#include <log4cplus/loggingmacros.h>

namespace yul {
namespace standin {

// Out-of-class definitions that an odr-use of these constants needs before C++17.
constexpr unsigned FaultPlan::kRedirectStatus;
constexpr unsigned FaultPlan::kDripIntervalMs;
constexpr std::uint64_t FaultPlan::kOversizeLength;

FaultPlan::FaultPlan() : m_logger(log4cplus::Logger::getInstance("FaultPlan")) {}

void FaultPlan::add(const std::string& endpoint, unsigned count, const Fault& fault)
{
    // A zero count is ignored, so every queued entry starts with remaining at least 1.
    if (count == 0) {
        return;
    }
    m_queues[endpoint].push_back(Entry{fault, count});
    LOG4CPLUS_INFO_FMT(m_logger, "Fault ordered for the next %u %s requests", count, endpoint.c_str());
}

bool FaultPlan::take(const std::string& endpoint, Fault& fault)
{
    return takeFrom(endpoint, fault) || takeFrom("any", fault);
}

bool FaultPlan::takeFrom(const std::string& key, Fault& fault)
{
    auto it = m_queues.find(key);
    if (it == m_queues.end() || it->second.empty()) {
        return false;
    }
    Entry& entry = it->second.front();
    fault = entry.fault;
    // For example, an order added with count 3 serves three requests and then leaves the queue,
    // and the next order for that endpoint takes over.
    if (--entry.remaining == 0) {
        it->second.pop_front();
    }
    return true;
}

void FaultPlan::clear()
{
    m_queues.clear();
}

bool FaultPlan::parseAction(const std::string& text, Action& action)
{
    static const std::map<std::string, Action> kActions = {
        {"status", Action::Status},     {"delay", Action::Delay}, {"close", Action::Close},
        {"stall", Action::Stall},       {"redirect", Action::Redirect}, {"drip", Action::Drip},
        {"endless", Action::Endless},   {"oversize", Action::Oversize}};
    auto it = kActions.find(text);
    if (it == kActions.end()) {
        return false;
    }
    action = it->second;
    return true;
}

bool FaultPlan::knownEndpoint(const std::string& endpoint)
{
    // "any" counts as an endpoint here, so orders can target the fallback queue.
    for (const char* known : {"download", "upload", "lock", "unlock", "stat", "store", "any"}) {
        if (endpoint == known) {
            return true;
        }
    }
    return false;
}

} // namespace standin
} // namespace yul
