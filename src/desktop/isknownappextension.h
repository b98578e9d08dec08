#pragma once

#include <string>

namespace yul {

class IYulAppPlatform;

// Whether an application's display name marks one of the office-style
// applications whose open documents we can detect: it contains one of the
// known words, compared case-sensitively.
bool isKnownAppName(const std::string& friendlyName);

// Whether the application associated with `extension` (with its leading dot)
// is a known one.
bool isKnownAppExtension(const std::string& extension, IYulAppPlatform& platform);
bool isKnownAppExtension(const std::string& extension);

} // namespace yul
