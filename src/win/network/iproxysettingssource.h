#pragma once

#include "win/network/ieproxyconfig.h"

namespace win {
namespace network {

// Where the current user's proxy settings come from.
class IProxySettingsSource {
public:
    virtual ~IProxySettingsSource() = default;
    // Fills config; false when the settings cannot be read.
    virtual bool read(IeProxyConfig& config) = 0;
};

} // namespace network
} // namespace win
