#include "desktop/yulfilewatcherimpl.h"

#include "agent/iyulfilewatcher.h"
#include "store/yulfile.h"
#include "store/yulfiledatabase.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

YulFileWatcherImpl::YulFileWatcherImpl(YulFileWatcher& owner, boost::asio::io_context& loop,
                                       std::shared_ptr<IYulFileWatcherPlatform> platform,
                                       YulFileWatcher::Intervals intervals)
    : owner_(owner),
      loop_(loop),
      platform_(std::move(platform)),
      intervals_(intervals),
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
    FileSignature now;
    if (platform_->readSignature(file->path(), now) && now.seconds == file->lastModifiedTime())
        seen_[file] = now;
    else
        seen_.erase(file);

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
        const YulFileDatabase::FileList files = owner_.database().files();
        std::unique_ptr<IRunningDocumentProbe> probe = platform_->createProbe();
        for (const FilePtr& file : files)
            checkFile(file, *probe);
        forgetGoneFiles();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(owner_.logger(), "Watching cycle failed: %s", e.what());
    }
    LOG4CPLUS_TRACE(owner_.logger(), "Restart watching timer");
    restartTimer();
}

void YulFileWatcherImpl::checkFile(const FilePtr& file, IRunningDocumentProbe& probe)
{
    if (!owner_.listener().isWatched(file))
        return;
    if (probe.contains(file->path()))
        return; // the application still holds it: it stays in the watch set
    FileSignature now;
    if (!platform_->readSignature(file->path(), now))
        return;

    const bool watched = watchSet_.count(file) != 0;
    if (!differs(file, now)) {
        if (seen_.find(file) == seen_.end())
            seen_[file] = now; // first look at a file whose time we knew: its baseline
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
        remember(file, now);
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
        FileSignature now;
        if (platform_->readSignature(file->path(), now) && differs(file, now)) {
            LOG4CPLUS_DEBUG_FMT(owner_.logger(), "File %s changed, schedule upload", path.c_str());
            remember(file, now);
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

bool YulFileWatcherImpl::differs(const FilePtr& file, const FileSignature& now) const
{
    const std::int64_t known = file->lastModifiedTime();
    auto it = seen_.find(file);
    if (it != seen_.end() && it->second.seconds == known)
        return it->second != now;
    return now.seconds != known;
}

void YulFileWatcherImpl::remember(const FilePtr& file, const FileSignature& now)
{
    file->setLastModifiedTime(now.seconds);
    seen_[file] = now;
}

void YulFileWatcherImpl::forgetGoneFiles()
{
    for (auto it = seen_.begin(); it != seen_.end();)
        it = it->first.expired() ? seen_.erase(it) : std::next(it);
}

} // namespace yul
