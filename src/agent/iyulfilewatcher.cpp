/*
 * Implements the state rule that isWatched implementations share.
 */
#include "agent/iyulfilewatcher.h"

#include "common/yulfilestate.h"

namespace yul {

bool IYulFileWatcher::isWatchedState(const std::string& state, int64_t lastModifiedTime)
{
    // A "ready" document with time 0 gives false, as does any other state whatever its time.
    return (state == FileState::Ready || state == FileState::Edited) && lastModifiedTime != 0;
}

} // namespace yul
