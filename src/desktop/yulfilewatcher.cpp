/*
 * Public face of the file watcher: each constructor forwards to the next, supplying the desktop
 * platform and then default Intervals. The last constructor builds the implementation, which does
 * all the watching on the given event loop. It reaches the database, listener and logger through
 * this object, so those must outlive the watcher.
 */
#include "desktop/yulfilewatcher.h"

#include "desktop/yulfilewatcherimpl.h"
#include "desktop/yulfilewatcherplatform.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

YulFileWatcher::YulFileWatcher(YulFileDatabase& database, boost::asio::io_context& loop, IYulFileWatcher& listener)
    : YulFileWatcher(database, loop, listener, std::make_shared<YulFileWatcherPlatform>())
{
}

YulFileWatcher::YulFileWatcher(YulFileDatabase& database, boost::asio::io_context& loop, IYulFileWatcher& listener,
                               std::shared_ptr<IYulFileWatcherPlatform> platform)
    : YulFileWatcher(database, loop, listener, std::move(platform), Intervals())
{
}

// impl_ is declared after the references it reads through its owner, so they are already set when
// the implementation is built from *this.
YulFileWatcher::YulFileWatcher(YulFileDatabase& database, boost::asio::io_context& loop, IYulFileWatcher& listener,
                               std::shared_ptr<IYulFileWatcherPlatform> platform, Intervals intervals)
    : logger_(log4cplus::Logger::getInstance("YulFileWatcher")),
      database_(database),
      listener_(listener),
      impl_(new YulFileWatcherImpl(*this, loop, std::move(platform), intervals))
{
    LOG4CPLUS_DEBUG(logger_, "Start file watcher");
}

YulFileWatcher::~YulFileWatcher()
{
    LOG4CPLUS_DEBUG(logger_, "Stop file watcher");
    // Destroying the implementation here clears its alive flag, so timer handlers still queued on
    // the loop return without touching this object.
    impl_.reset();
}

void YulFileWatcher::addFile(const boost::shared_ptr<YulFile>& file)
{
    impl_->addFile(file);
}

} // namespace yul
