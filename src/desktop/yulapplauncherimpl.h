#pragma once

#include "desktop/yulapplauncher.h"

namespace yul {

// The launcher's work; logs through its owner's logger.
class YulAppLauncherImpl {
public:
    YulAppLauncherImpl(YulAppLauncher& owner, std::shared_ptr<IYulAppPlatform> platform,
                       YulAppLauncher::OpenCheck openCheck);

    std::string launch(const boost::filesystem::path& path);
    void asyncNotify(const boost::shared_ptr<YulFile>& file, IYulAppLauncher& listener);
    bool isKnownApp(const boost::filesystem::path& path);

    // The longest wait for the started application's first window.
    static constexpr std::chrono::milliseconds kWindowWait{2000};

private:
    // Runs on the worker thread; refers to nothing of the launcher, which may be gone.
    static void waitUntilOpen(std::shared_ptr<IYulAppPlatform> platform, YulAppLauncher::OpenCheck openCheck,
                              boost::shared_ptr<YulFile> file, IYulAppLauncher* listener);

    YulAppLauncher& owner_;
    std::shared_ptr<IYulAppPlatform> platform_;
    YulAppLauncher::OpenCheck openCheck_;
};

} // namespace yul
