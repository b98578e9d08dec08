/*
 * Starts documents through the platform on the caller's thread and, for extensions isKnownApp
 * accepts, confirms on a detached thread that the document shows as open. The worker is static and
 * gets its own copies of the platform pointer, check settings and file, so it touches no member of
 * the launcher. The listener hears at once when there is nothing to probe or no thread could be
 * started.
 */
#include "desktop/yulapplauncherimpl.h"

#include "agent/iyulapplauncher.h"
#include "desktop/isknownappextension.h"
#include "store/yulfile.h"

#include <log4cplus/loggingmacros.h>

#include <exception>
#include <thread>

namespace yul {

// Namespace-scope definition so the static constexpr member has storage wherever it is odr-used,
// as when the duration is copied into waitForWindows.
constexpr std::chrono::milliseconds YulAppLauncherImpl::kWindowWait;

// owner_ serves only for its logger, which the owner has already built, since logger_ is declared
// before impl_.
YulAppLauncherImpl::YulAppLauncherImpl(YulAppLauncher& owner, std::shared_ptr<IYulAppPlatform> platform,
                                       YulAppLauncher::OpenCheck openCheck)
    : owner_(owner), platform_(std::move(platform)), openCheck_(openCheck)
{
    platform_->prepareLauncherThread();
}

std::string YulAppLauncherImpl::launch(const boost::filesystem::path& path)
{
    log4cplus::Logger& logger = owner_.logger();
    const IYulAppPlatform::Start start = platform_->start(path);
    if (!start.started) {
        LOG4CPLUS_ERROR_FMT(logger, "Failed to launch app for document:'%s', error code: %d", path.string().c_str(),
                            start.errorCode);
        return std::string();
    }
    // With pid 0 there is no process to follow, so no windows are searched and no program path is
    // reported.
    if (start.pid == 0) {
        LOG4CPLUS_DEBUG(logger, "App for document launched.Can't get process id from system to set app to "
                                "foreground.(HPROCESS is NULL)");
        return "unknown";
    }
    // For example, pid 4321 with an empty executable still gets its windows searched and
    // activated, but returns unknown.
    const std::string result = start.executable.empty() ? std::string("unknown") : start.executable;

    const std::vector<IYulAppPlatform::Window> windows = platform_->waitForWindows(start.pid, kWindowWait);
    if (!windows.empty()) {
        // The last window in the system's order is the one activated; finding none within
        // kWindowWait still counts as launched.
        platform_->activate(windows.back());
        LOG4CPLUS_DEBUG_FMT(logger, "Launching app for document:'%s'", path.string().c_str());
    } else {
        LOG4CPLUS_DEBUG_FMT(logger, "Launching app for document:'%s',can't find any windows for this app. Process ID: %d",
                            path.string().c_str(), start.pid);
    }
    return result;
}

bool YulAppLauncherImpl::isKnownApp(const boost::filesystem::path& path)
{
    return isKnownAppExtension(path.extension().string(), *platform_);
}

void YulAppLauncherImpl::asyncNotify(const boost::shared_ptr<YulFile>& file, IYulAppLauncher& listener)
{
    // Applications whose open documents cannot be probed are reported as opened without checking.
    if (!isKnownApp(file->path())) {
        listener.appLaunched(file, true);
        return;
    }
    try {
        std::thread(&YulAppLauncherImpl::waitUntilOpen, platform_, openCheck_, file, &listener).detach();
    } catch (const std::exception&) {
        LOG4CPLUS_ERROR_FMT(owner_.logger(), "Failed to async notify about launched app for document '%s'",
                            file->path().string().c_str());
        // When no thread can start, the listener is told true, the same as for an application that
        // is not known.
        listener.appLaunched(file, true);
    }
}

void YulAppLauncherImpl::waitUntilOpen(std::shared_ptr<IYulAppPlatform> platform,
                                       YulAppLauncher::OpenCheck openCheck, boost::shared_ptr<YulFile> file,
                                       IYulAppLauncher* listener)
{
    bool open = false;
    try {
        std::unique_ptr<IRunningDocumentProbe> probe = platform->createProbe();
        // With the defaults (20 attempts, 1000 ms), a document that never shows up takes about 20
        // seconds; a null probe never reports it open, so every attempt runs.
        for (int attempt = 0; attempt < openCheck.attempts && !open; ++attempt) {
            open = probe && probe->contains(file->path());
            if (!open) {
                // A whole interval on the steady clock: a system sleep may end a little
                // early by that clock (Windows wakes on its timer tick).
                const auto next = std::chrono::steady_clock::now() + openCheck.interval;
                while (std::chrono::steady_clock::now() < next)
                    std::this_thread::sleep_until(next);
            }
        }
    } catch (const std::exception& e) {
        // The listener must still hear exactly once; a probe that fails saw nothing.
        LOG4CPLUS_ERROR_FMT(log4cplus::Logger::getInstance("YulAppLauncher"),
                            "Failed to check whether '%s' is open: %s", file->path().string().c_str(), e.what());
        open = false;
    }
    // Also reached after an exception, so even a failed check reports once, as not open.
    listener->appLaunched(file, open);
}

} // namespace yul
