/*
 * Decides whether an extension's associated application is a known one: the platform gives the
 * application's display name, and any known word found in it counts. The one-argument form asks
 * the system platform.
 */
#include "desktop/isknownappextension.h"

#include "desktop/yulappplatform.h"

namespace yul {

bool isKnownAppName(const std::string& friendlyName)
{
    for (const std::string& word : knownAppWords())
        if (friendlyName.find(word) != std::string::npos)
            return true;
    return false;
}

bool isKnownAppExtension(const std::string& extension, IYulAppPlatform& platform)
{
    std::string name;
    // An extension with no associated application name counts as unknown.
    if (!platform.friendlyAppName(extension, name))
        return false;
    return isKnownAppName(name);
}

bool isKnownAppExtension(const std::string& extension)
{
    return isKnownAppExtension(extension, *systemAppPlatform());
}

} // namespace yul
