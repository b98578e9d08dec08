#pragma once

#include "desktop/irunningdocumentprobe.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yul {

// What the launcher asks of the desktop: file associations, starting an
// application, its windows, and whether a document is open. The launcher's
// rules live in YulAppLauncherImpl; this is only the operating system's side,
// so tests replace it with a scripted one.
class IYulAppPlatform {
public:
    typedef std::uintptr_t Window; // wide enough for any system's window handle

    struct Start {
        bool started = false;
        int errorCode = 0;      // the system's error code when not started
        int pid = 0;            // 0: the application was started without a process of ours to follow
        std::string executable; // full path of the application's program; empty when it cannot be named
    };

    virtual ~IYulAppPlatform() = default;

    // Readies the thread that creates a launcher for what the launcher asks of
    // the system there; called by every launcher's constructor.
    virtual void prepareLauncherThread() {}

    // The display name of the application associated with a file extension
    // (".odt"); false when there is none.
    virtual bool friendlyAppName(const std::string& extension, std::string& name) = 0;

    // Opens the document with its associated application.
    virtual Start start(const boost::filesystem::path& document) = 0;

    // The top-level windows of process `pid` (and, where the desktop starts
    // applications through helper processes, of a process below it), in the
    // window system's order, waiting up to `timeout` for the first one to
    // appear unless start() already waited for the application to be ready;
    // empty when there are none or no window system we can ask.
    virtual std::vector<Window> waitForWindows(int pid, std::chrono::milliseconds timeout) = 0;

    // Brings the window to the front.
    virtual void activate(Window window) = 0;

    virtual std::unique_ptr<IRunningDocumentProbe> createProbe() = 0;
};

// This desktop's platform, shared by every launcher of the process.
std::shared_ptr<IYulAppPlatform> systemAppPlatform();

} // namespace yul
