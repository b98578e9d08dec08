#pragma once

#include "desktop/iyulfilewatcherplatform.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include <chrono>
#include <memory>

namespace yul {

class IYulFileWatcher;
class YulFile;
class YulFileDatabase;
class YulFileWatcherImpl;

// Notices when the user saved a document, and when a known application let
// go of a document without saving. Every watching period it walks all
// documents of the database, looking closer at those whose folder the system
// reports changed; it runs entirely on the controller's event loop.
class YulFileWatcher {
public:
    struct Intervals {
        std::chrono::milliseconds period{7000}; // from the end of one cycle to the start of the next
        std::chrono::milliseconds recheck{2000}; // after a known application let go of an unchanged file
        // Where the system tells file changes, a document whose folder stayed
        // quiet is still looked at once in this many cycles.
        int sweepCycles = 10;
    };

    YulFileWatcher(YulFileDatabase& database, boost::asio::io_context& loop, IYulFileWatcher& listener);
    YulFileWatcher(YulFileDatabase& database, boost::asio::io_context& loop, IYulFileWatcher& listener,
                   std::shared_ptr<IYulFileWatcherPlatform> platform);
    YulFileWatcher(YulFileDatabase& database, boost::asio::io_context& loop, IYulFileWatcher& listener,
                   std::shared_ptr<IYulFileWatcherPlatform> platform, Intervals intervals);
    ~YulFileWatcher();

    YulFileWatcher(const YulFileWatcher&) = delete;
    YulFileWatcher& operator=(const YulFileWatcher&) = delete;

    // Starts watching `file`; called once its application has opened it.
    void addFile(const boost::shared_ptr<YulFile>& file);

    log4cplus::Logger& logger() { return logger_; }
    YulFileDatabase& database() { return database_; }
    IYulFileWatcher& listener() { return listener_; }

private:
    log4cplus::Logger logger_;
    YulFileDatabase& database_;
    IYulFileWatcher& listener_;
    std::unique_ptr<YulFileWatcherImpl> impl_;
};

} // namespace yul
