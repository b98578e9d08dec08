#pragma once

#include "desktop/iyulfilewatcherplatform.h"

namespace yul {

// The watcher's view of this desktop: running documents from
// RunningDocumentProbe, associations from the system, signatures, hashes and
// change notification from the file system.
class YulFileWatcherPlatform : public IYulFileWatcherPlatform {
public:
    std::unique_ptr<IRunningDocumentProbe> createProbe() override;
    std::unique_ptr<IFolderChangeMonitor> createChangeMonitor() override;
    bool isKnownAppExtension(const std::string& extension) override;
    bool readSignature(const boost::filesystem::path& path, FileSignature& signature) override;
    bool readTimeAndSize(const boost::filesystem::path& path, FileSignature& signature) override;
    bool hashFile(const boost::filesystem::path& path, std::string& hash) override;
};

} // namespace yul
