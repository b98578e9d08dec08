/*
 * Each public call forwards to a YulAppLauncherImpl that holds the platform and open-check
 * settings, and the constructors chain so that every one ends in the three-argument form.
 */
#include "desktop/yulapplauncher.h"

#include "desktop/yulapplauncherimpl.h"

namespace yul {

// Uses the process-wide platform and the default OpenCheck of 20 attempts, 1000 ms apart.
YulAppLauncher::YulAppLauncher() : YulAppLauncher(systemAppPlatform()) {}

YulAppLauncher::YulAppLauncher(std::shared_ptr<IYulAppPlatform> platform)
    : YulAppLauncher(std::move(platform), OpenCheck())
{
}

YulAppLauncher::YulAppLauncher(std::shared_ptr<IYulAppPlatform> platform, OpenCheck openCheck)
    : logger_(log4cplus::Logger::getInstance("YulAppLauncher")),
      impl_(new YulAppLauncherImpl(*this, std::move(platform), openCheck))
{
}

YulAppLauncher::~YulAppLauncher() = default;

std::string YulAppLauncher::launch(const boost::filesystem::path& path)
{
    return impl_->launch(path);
}

void YulAppLauncher::asyncNotify(const boost::shared_ptr<YulFile>& file, IYulAppLauncher& listener)
{
    impl_->asyncNotify(file, listener);
}

bool YulAppLauncher::isKnownApp(const boost::filesystem::path& path)
{
    return impl_->isKnownApp(path);
}

} // namespace yul
