#pragma once

#include "desktop/yulfilewatcher.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <memory>
#include <set>

namespace yul {

// The watching cycle and the recheck. Pending waits refer to this object
// without owning it: they are cancelled when it goes, and never run after the
// event loop has stopped.
class YulFileWatcherImpl {
public:
    typedef boost::shared_ptr<YulFile> FilePtr;

    YulFileWatcherImpl(YulFileWatcher& owner, boost::asio::io_context& loop,
                       std::shared_ptr<IYulFileWatcherPlatform> platform, YulFileWatcher::Intervals intervals);
    ~YulFileWatcherImpl();

    void addFile(const FilePtr& file);
    void timeout(const boost::system::error_code& error);
    void recheckFile(const std::shared_ptr<boost::asio::steady_timer>& timer, const FilePtr& file,
                     const boost::system::error_code& error);

private:
    void restartTimer();
    void checkFile(const FilePtr& file, IRunningDocumentProbe& probe);
    bool isKnownApp(const FilePtr& file);
    // Whether `now` is another version of the file than the one last seen.
    bool differs(const FilePtr& file, const FileSignature& now) const;
    // Takes `now` as the version last seen.
    void remember(const FilePtr& file, const FileSignature& now);
    void forgetGoneFiles();

    YulFileWatcher& owner_;
    boost::asio::io_context& loop_;
    std::shared_ptr<IYulFileWatcherPlatform> platform_;
    const YulFileWatcher::Intervals intervals_;
    boost::asio::steady_timer timer_;
    bool timerStarted_ = false;
    std::set<FilePtr> watchSet_;
    // The full signature of each document's version last seen, next to its
    // whole-second lastModifiedTime. It counts only while lastModifiedTime
    // still holds that signature's seconds: when the controller sets the time
    // itself (after a download, or -1 at start) the seconds decide once again.
    std::map<boost::weak_ptr<YulFile>, FileSignature, boost::owner_less<boost::weak_ptr<YulFile>>> seen_;
    // Cleared on destruction so that rechecks still queued do nothing.
    std::shared_ptr<bool> alive_;
};

} // namespace yul
