#pragma once

#include "desktop/yulappplatform.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include <chrono>
#include <memory>
#include <string>

namespace yul {

class IYulAppLauncher;
class YulAppLauncherImpl;
class YulFile;

// Opens a document in the desktop application associated with its type, brings
// that application to the front, and tells the controller whether the
// application really opened the document. Keeps no state between calls.
class YulAppLauncher {
public:
    // How long a known application may take to show that it has the document open.
    struct OpenCheck {
        int attempts = 20;
        std::chrono::milliseconds interval{1000};
    };

    YulAppLauncher();
    explicit YulAppLauncher(std::shared_ptr<IYulAppPlatform> platform);
    YulAppLauncher(std::shared_ptr<IYulAppPlatform> platform, OpenCheck openCheck);
    ~YulAppLauncher();

    YulAppLauncher(const YulAppLauncher&) = delete;
    YulAppLauncher& operator=(const YulAppLauncher&) = delete;

    // Opens `path` with its application: the application's program path,
    // "unknown" when it started but cannot be named, empty when it did not start.
    std::string launch(const boost::filesystem::path& path);

    // Calls listener.appLaunched(file, ok) exactly once: at once (true) for an
    // application whose open documents we cannot see, otherwise from a worker
    // thread once the document shows as open (true) or after the open check
    // gave up (false).
    void asyncNotify(const boost::shared_ptr<YulFile>& file, IYulAppLauncher& listener);

    bool isKnownApp(const boost::filesystem::path& path);

    log4cplus::Logger& logger() { return logger_; }

private:
    log4cplus::Logger logger_;
    std::unique_ptr<YulAppLauncherImpl> impl_;
};

} // namespace yul
