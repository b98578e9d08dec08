#pragma once

#include "desktop/ifolderchangemonitor.h"
#include "desktop/yulfilewatcher.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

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
    // What the watcher knows of one document.
    struct Entry {
        boost::weak_ptr<YulFile> file;
        // The full signature of the version last seen, next to the document's
        // whole-second lastModifiedTime. It counts only while lastModifiedTime
        // still holds these seconds: when the controller sets the time itself
        // (after a download, or -1 at start) the seconds decide once again.
        bool haveSeen = false;
        FileSignature seen;
        int watchId = -1; // the folder's watch, -1 while there is none
        // The watch's change count and the loss count when the document was
        // last looked at; a document is quiet while both still hold.
        bool looked = false;
        std::uint64_t changesSeen = 0;
        std::uint64_t lossesSeen = 0;
    };

    // A folder watch, shared by the documents in that folder.
    struct Watch {
        std::uint64_t changes = 0;
        bool alive = true;
        int users = 0;
    };

    void restartTimer();
    void collectChanges();
    void checkFile(const FilePtr& file, IRunningDocumentProbe& probe, bool sweepTurn);
    bool isKnownApp(const FilePtr& file);
    Entry& entryFor(const FilePtr& file);
    void releaseWatch(Entry& entry);
    // Nothing can have changed since the document was last looked at.
    bool isQuiet(const FilePtr& file, const Entry& entry) const;
    // Watches the document's folder, or tries again to.
    void watchFolderOf(const FilePtr& file, Entry& entry);
    // Whether `now` is another version of the file than the one last seen.
    bool differs(const FilePtr& file, const Entry& entry, const FileSignature& now) const;
    // Takes `now` as the version last seen.
    void remember(const FilePtr& file, Entry& entry, const FileSignature& now);
    void forgetGoneFiles();

    YulFileWatcher& owner_;
    boost::asio::io_context& loop_;
    std::shared_ptr<IYulFileWatcherPlatform> platform_;
    const YulFileWatcher::Intervals intervals_;
    // Null where the system tells no changes: then every document is looked at in every cycle.
    std::unique_ptr<IFolderChangeMonitor> monitor_;
    boost::asio::steady_timer timer_;
    bool timerStarted_ = false;
    std::set<FilePtr> watchSet_;
    // Keyed by the record's address; the entry's weak reference tells a
    // record that went from a new one at the same address.
    std::unordered_map<const YulFile*, Entry> entries_;
    std::unordered_map<int, Watch> watches_;
    std::uint64_t losses_ = 0; // times the system lost changes: everything is looked at again
    std::uint64_t cycles_ = 0;
    // Cleared on destruction so that rechecks still queued do nothing.
    std::shared_ptr<bool> alive_;
};

} // namespace yul
