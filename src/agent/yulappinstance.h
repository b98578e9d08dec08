#pragma once

#include "agent/namedmutex.h"

#include <log4cplus/logger.h>

#include <memory>

namespace yul {

// Makes sure one agent instance runs per user session: the first instance
// holds the session's "TandrelDocumentEditor" mutex until it is destroyed.
class YulAppInstance {
public:
    static constexpr const char* kMutexName = "TandrelDocumentEditor";

    YulAppInstance();
    ~YulAppInstance();
    YulAppInstance(const YulAppInstance&) = delete;
    YulAppInstance& operator=(const YulAppInstance&) = delete;

    // True when this process took the instance mutex.
    bool isFirstInstance();
    // Where the held mutex lives (for the log); empty when none is held.
    const boost::filesystem::path& lockFile() const { return m_lock->mutex.file(); }

private:
    // Holds the mutex and points back at its guard.
    struct Lock {
        explicit Lock(YulAppInstance* owner) : owner(owner) {}
        YulAppInstance* owner;
        NamedMutex mutex;
    };

    log4cplus::Logger m_logger;
    std::unique_ptr<Lock> m_lock;
};

} // namespace yul
