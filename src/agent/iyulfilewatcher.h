#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace yul {

class YulFile;

// What the file watcher reports to the session controller. fileChanged and
// unlockFile queue the controller's handler and return at once; isWatched is a
// synchronous predicate called on the controller's event-loop thread.
class IYulFileWatcher {
public:
    virtual ~IYulFileWatcher() = default;

    // The local file changed and should be uploaded.
    virtual void fileChanged(const boost::shared_ptr<YulFile>& file) = 0;
    // The application closed the file without a change.
    virtual void unlockFile(const boost::shared_ptr<YulFile>& file) = 0;
    virtual bool isWatched(const boost::shared_ptr<YulFile>& file) = 0;

    // The rule behind isWatched: the document is "ready" or "edited" and its
    // last-write time is known (not 0).
    static bool isWatchedState(const std::string& state, int64_t lastModifiedTime);
};

} // namespace yul
