#pragma once

#include "desktop/filesignature.h"
#include "desktop/ifolderchangemonitor.h"
#include "desktop/irunningdocumentprobe.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace yul {

// What the file watcher reads from the desktop and the file system; tests
// replace it with a scripted one.
class IYulFileWatcherPlatform {
public:
    virtual ~IYulFileWatcherPlatform() = default;

    // One probe for one watching cycle.
    virtual std::unique_ptr<IRunningDocumentProbe> createProbe() = 0;
    // The system's file change notification for the watcher's lifetime; null
    // where there is none, and every document is looked at in every cycle.
    virtual std::unique_ptr<IFolderChangeMonitor> createChangeMonitor() = 0;
    // Whether the extension's application is one whose open documents we can see.
    virtual bool isKnownAppExtension(const std::string& extension) = 0;
    virtual bool readSignature(const boost::filesystem::path& path, FileSignature& signature) = 0;
    // FileSignature::readTimeAndSize: the time and size of a file known to be
    // the one `signature` was read from, its identity left as it is.
    virtual bool readTimeAndSize(const boost::filesystem::path& path, FileSignature& signature) = 0;
    // SHA-1 of the file's bytes as 40 lower-case hex characters; false when it cannot be read.
    virtual bool hashFile(const boost::filesystem::path& path, std::string& hash) = 0;
};

} // namespace yul
