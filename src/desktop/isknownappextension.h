#pragma once

#include <string>
#include <vector>

namespace yul {

class IYulAppPlatform;

// The words that mark a known application's display name on this desktop, in
// the order they are tried; defined with the desktop's platform.
const std::vector<std::string>& knownAppWords();

// Whether an application's display name marks one of the office-style
// applications whose open documents we can detect: it contains one of the
// known words, compared case-sensitively.
bool isKnownAppName(const std::string& friendlyName);

// Whether the application associated with `extension` (with its leading dot)
// is a known one.
bool isKnownAppExtension(const std::string& extension, IYulAppPlatform& platform);
bool isKnownAppExtension(const std::string& extension);

} // namespace yul
