#pragma once

#include "desktop/ifolderchangemonitor.h"

#include <log4cplus/logger.h>

#include <memory>

namespace yul {

// Folder changes from the system's file notifications, read without waiting
// by the thread that asks. It keeps no state of its own beyond the system's:
// the watcher counts who shares a watch.
class FolderChangeMonitor : public IFolderChangeMonitor {
public:
    FolderChangeMonitor();
    ~FolderChangeMonitor() override;

    FolderChangeMonitor(const FolderChangeMonitor&) = delete;
    FolderChangeMonitor& operator=(const FolderChangeMonitor&) = delete;

    int watch(const boost::filesystem::path& folder) override;
    void unwatch(int id) override;
    bool collect(const ChangedFolder& changed) override;

private:
    struct State; // the system's handles

    log4cplus::Logger logger_;
    std::unique_ptr<State> state_;
};

} // namespace yul
