#include "desktop/yulfilewatcherimpl.h"

#include "agent/iyulfilewatcher.h"
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"

#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace yul {

YulFileWatcherImpl::YulFileWatcherImpl(YulFileWatcher& owner, boost::asio::io_context& loop,
                                       std::shared_ptr<IYulFileWatcherPlatform> platform,
                                       YulFileWatcher::Intervals intervals)
    : owner_(owner),
      loop_(loop),
      platform_(std::move(platform)),
      intervals_(intervals),
      monitor_(platform_->createChangeMonitor()),
      timer_(loop),
      alive_(std::make_shared<bool>(true))
{
}

YulFileWatcherImpl::~YulFileWatcherImpl()
{
    alive_.reset();
}

void YulFileWatcherImpl::addFile(const FilePtr& file)
{
    if (isKnownApp(file)) {
        LOG4CPLUS_DEBUG_FMT(owner_.logger(), "Add '%s' to watchset", file->path().string().c_str());
        watchSet_.insert(file);
    }
    // The version the application was given is the one to compare with.
    Entry& entry = entryFor(file);
    FileSignature now;
    entry.haveSeen = platform_->readSignature(file->path(), now) && now.seconds == file->lastModifiedTime();
    if (entry.haveSeen)
        entry.seen = now;
    entry.looked = false; // the next cycle looks at it, whatever the system tells

    if (!timerStarted_) {
        LOG4CPLUS_DEBUG(owner_.logger(), "Start watching timer");
        timerStarted_ = true;
        restartTimer();
    }
}

void YulFileWatcherImpl::restartTimer()
{
    timer_.expires_after(intervals_.period);
    std::weak_ptr<bool> alive = alive_;
    timer_.async_wait([this, alive](const boost::system::error_code& error) {
        if (!alive.expired())
            timeout(error);
    });
}

void YulFileWatcherImpl::timeout(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    try {
        collectChanges();
        const YulFileDatabase::FileList files = owner_.database().files();
        std::unique_ptr<IRunningDocumentProbe> probe = platform_->createProbe();
        // Each cycle looks at one part of the quiet documents too, so that
        // every document is looked at within sweepCycles cycles.
        const std::uint64_t sweep = static_cast<std::uint64_t>(std::max(1, intervals_.sweepCycles));
        const std::uint64_t turn = cycles_++ % sweep;
        for (size_t i = 0; i < files.size(); ++i)
            checkFile(files[i], *probe, i % sweep == turn);
        forgetGoneFiles();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(owner_.logger(), "Watching cycle failed: %s", e.what());
    }
    LOG4CPLUS_TRACE(owner_.logger(), "Restart watching timer");
    restartTimer();
}

void YulFileWatcherImpl::collectChanges()
{
    if (!monitor_)
        return;
    const bool complete = monitor_->collect([this](int id, bool stillWatched) {
        auto it = watches_.find(id);
        if (it == watches_.end())
            return;
        ++it->second.changes;
        if (!stillWatched)
            it->second.alive = false;
    });
    if (!complete)
        ++losses_;
}

void YulFileWatcherImpl::checkFile(const FilePtr& file, IRunningDocumentProbe& probe, bool sweepTurn)
{
    if (!owner_.listener().isWatched(file))
        return;
    const bool watched = watchSet_.count(file) != 0;
    Entry& entry = entryFor(file);
    // A quiet document outside the watch set would be skipped below whatever
    // the probe says: its time is the one last seen.
    const bool quiet = isQuiet(file, entry);
    if (!watched && !sweepTurn && quiet)
        return;
    // Watched before the look, so that a change after it is told.
    watchFolderOf(file, entry);
    const std::uint64_t changes = entry.watchId >= 0 ? watches_[entry.watchId].changes : 0;

    // The time first: a file that cannot be read is skipped either way, and
    // the probe then knows the file without reading it again.
    // Nothing was renamed in a quiet folder since the last look: the file is
    // still the one seen then, and only its time and size can have moved
    // (a write through a mapping, a network file system's missed news).
    FileSignature now;
    if (quiet) {
        now = entry.seen;
        if (!platform_->readTimeAndSize(file->path(), now))
            return;
    } else if (!platform_->readSignature(file->path(), now)) {
        return;
    }
    if (probe.containsFile(file->path(), now))
        return; // the application still holds it: it stays in the watch set
    entry.looked = true;
    entry.changesSeen = changes;
    entry.lossesSeen = losses_;

    if (!differs(file, entry, now)) {
        if (!entry.haveSeen || entry.seen.seconds != file->lastModifiedTime()) {
            entry.seen = now; // first look at a file whose time we knew: its baseline
            entry.haveSeen = true;
        }
        if (!watched)
            return;
        LOG4CPLUS_DEBUG_FMT(owner_.logger(), "App closed, file %s is not modified. Check later again.",
                            file->path().string().c_str());
        auto timer = std::make_shared<boost::asio::steady_timer>(loop_, intervals_.recheck);
        std::weak_ptr<bool> alive = alive_;
        timer->async_wait([this, alive, timer, file](const boost::system::error_code& error) {
            if (!alive.expired())
                recheckFile(timer, file, error);
        });
    } else {
        remember(file, entry, now);
        if (watched || !isKnownApp(file))
            owner_.listener().fileChanged(file);
    }
    if (watched) {
        LOG4CPLUS_DEBUG_FMT(owner_.logger(), "Remove '%s' from watchset", file->path().string().c_str());
        watchSet_.erase(file);
    }
}

void YulFileWatcherImpl::recheckFile(const std::shared_ptr<boost::asio::steady_timer>& /*timer*/,
                                     const FilePtr& file, const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    try {
        const std::string path = file->path().string();
        Entry& entry = entryFor(file);
        FileSignature now;
        if (platform_->readSignature(file->path(), now) && differs(file, entry, now)) {
            LOG4CPLUS_DEBUG_FMT(owner_.logger(), "File %s changed, schedule upload", path.c_str());
            remember(file, entry, now);
            owner_.listener().fileChanged(file);
            return;
        }
        std::string hash;
        if (platform_->hashFile(file->path(), hash) && hash != file->hash()) {
            LOG4CPLUS_DEBUG_FMT(owner_.logger(), "File %s hash changed, schedule upload", path.c_str());
            owner_.listener().fileChanged(file);
            return;
        }
        LOG4CPLUS_DEBUG_FMT(owner_.logger(), "File %s is NOT changed, just unlock", path.c_str());
        owner_.listener().unlockFile(file);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(owner_.logger(), "Recheck of a closed file failed: %s", e.what());
    }
}

bool YulFileWatcherImpl::isKnownApp(const FilePtr& file)
{
    return platform_->isKnownAppExtension(file->path().extension().string());
}

YulFileWatcherImpl::Entry& YulFileWatcherImpl::entryFor(const FilePtr& file)
{
    Entry& entry = entries_[file.get()];
    // A record that went may have left its address to a new one.
    if (entry.file.owner_before(file) || file.owner_before(entry.file) || entry.file.expired()) {
        releaseWatch(entry);
        entry = Entry();
        entry.file = file;
    }
    return entry;
}

bool YulFileWatcherImpl::isQuiet(const FilePtr& file, const Entry& entry) const
{
    if (!monitor_ || !entry.looked || entry.watchId < 0 || entry.lossesSeen != losses_)
        return false;
    auto watch = watches_.find(entry.watchId);
    return watch != watches_.end() && watch->second.alive && watch->second.changes == entry.changesSeen &&
           entry.seen.seconds == file->lastModifiedTime();
}

void YulFileWatcherImpl::watchFolderOf(const FilePtr& file, Entry& entry)
{
    if (!monitor_)
        return;
    if (entry.watchId >= 0) {
        if (watches_[entry.watchId].alive)
            return;
        releaseWatch(entry); // the folder went or moved: watch whatever is there now
    }
    const int id = monitor_->watch(file->path().parent_path());
    if (id < 0)
        return;
    Watch& watch = watches_[id];
    if (!watch.alive) { // the system gave a number back that a watch gone before had
        watch.alive = true;
        ++watch.changes;
    }
    ++watch.users;
    entry.watchId = id;
}

void YulFileWatcherImpl::releaseWatch(Entry& entry)
{
    if (entry.watchId < 0)
        return;
    auto it = watches_.find(entry.watchId);
    entry.watchId = -1;
    if (it == watches_.end() || --it->second.users > 0)
        return;
    if (it->second.alive)
        monitor_->unwatch(it->first);
    watches_.erase(it);
}

bool YulFileWatcherImpl::differs(const FilePtr& file, const Entry& entry, const FileSignature& now) const
{
    const std::int64_t known = file->lastModifiedTime();
    if (entry.haveSeen && entry.seen.seconds == known)
        return entry.seen != now;
    return now.seconds != known;
}

void YulFileWatcherImpl::remember(const FilePtr& file, Entry& entry, const FileSignature& now)
{
    file->setLastModifiedTime(now.seconds);
    entry.seen = now;
    entry.haveSeen = true;
}

void YulFileWatcherImpl::forgetGoneFiles()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.file.expired()) {
            releaseWatch(it->second);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace yul
