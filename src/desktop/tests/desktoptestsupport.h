#pragma once
// Test doubles shared by the launcher and watcher tests.

#include "agent/iyulapplauncher.h"
#include "agent/iyulfilewatcher.h"
#include "common/tests/scopeddatafolder.h"
#include "common/tests/scratchfolder.h"
#include "store/yulfile.h"

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desktoptest {

namespace fs = boost::filesystem;

using yul::test::readFile;
using yul::test::ScopedDataFolder;
using yul::test::TempFolder;
using yul::test::writeFile;


// Polls `condition` until it holds or `limit` has passed.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Records what the watcher reports, as "fileChanged <docId>" / "unlockFile <docId>".
class RecordingWatcherListener : public yul::IYulFileWatcher {
public:
    void fileChanged(const boost::shared_ptr<yul::YulFile>& file) override { add("fileChanged " + file->docId()); }
    void unlockFile(const boost::shared_ptr<yul::YulFile>& file) override { add("unlockFile " + file->docId()); }
    bool isWatched(const boost::shared_ptr<yul::YulFile>& file) override
    {
        return isWatchedState(file->state(), file->lastModifiedTime());
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Records each appLaunched with the thread it came on.
class RecordingLaunchListener : public yul::IYulAppLauncher {
public:
    struct Call {
        boost::shared_ptr<yul::YulFile> file;
        bool ok;
        std::thread::id thread;
    };

    void appLaunched(const boost::shared_ptr<yul::YulFile>& file, bool ok) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(Call{file, ok, std::this_thread::get_id()});
        changed_.notify_all();
    }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool waitForCalls(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

} // namespace desktoptest
