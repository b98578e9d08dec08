#include "agent/iyulfilewatcher.h"

namespace yul {

bool IYulFileWatcher::isWatchedState(const std::string& state, int64_t lastModifiedTime)
{
    return (state == "ready" || state == "edited") && lastModifiedTime != 0;
}

} // namespace yul
