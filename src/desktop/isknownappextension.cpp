#include "desktop/isknownappextension.h"

#include "desktop/yulappplatform.h"

namespace yul {

namespace {

// Word-processing, spreadsheet, presentation, database and drawing programs
// whose open documents we can see, tried in this order. "LibreOffice" is the
// one whose documents can be detected as open on this desktop.
const char* const kKnownAppWords[] = {"Word", "Excel", "PowerPoint", "Access", "Paint", "WordPad", "LibreOffice"};

} // namespace

bool isKnownAppName(const std::string& friendlyName)
{
    for (const char* word : kKnownAppWords)
        if (friendlyName.find(word) != std::string::npos)
            return true;
    return false;
}

bool isKnownAppExtension(const std::string& extension, IYulAppPlatform& platform)
{
    std::string name;
    if (!platform.friendlyAppName(extension, name))
        return false;
    return isKnownAppName(name);
}

bool isKnownAppExtension(const std::string& extension)
{
    return isKnownAppExtension(extension, *systemAppPlatform());
}

} // namespace yul
