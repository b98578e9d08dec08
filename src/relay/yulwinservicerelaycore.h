#pragma once

namespace yul {

// The relay core as the service sees it: started once, stopped by destruction
// (the destructor stops the relay and waits for its network thread).
class IYulWinServiceRelayCore {
public:
    virtual ~IYulWinServiceRelayCore() = default;
    // Launches the relay's network thread; false (or an exception) when it cannot.
    virtual bool start() = 0;
};

} // namespace yul
