#pragma once

#include <boost/filesystem/path.hpp>

#include <functional>

namespace yul {

// Tells which folders saw a change since the last time it was asked. It only
// spares the file watcher the look at documents whose folder stayed quiet:
// whatever it cannot watch, the watcher looks at in every cycle.
class IFolderChangeMonitor {
public:
    // The folder watched as `id` saw a change; `stillWatched` is false when the
    // folder itself went away or moved and is watched no more.
    typedef std::function<void(int id, bool stillWatched)> ChangedFolder;

    virtual ~IFolderChangeMonitor() = default;

    // Starts telling changes of `folder` and of the files in it. Returns the
    // watch's id, the same for every name of one folder, or -1 when the system
    // cannot watch it.
    virtual int watch(const boost::filesystem::path& folder) = 0;
    virtual void unwatch(int id) = 0;
    // Reports each watch whose folder changed since the last call, without
    // waiting. False when changes were lost on the way: then any folder may
    // have changed.
    virtual bool collect(const ChangedFolder& changed) = 0;
};

} // namespace yul
