// What the launcher does on this system's desktop: applications with windows,
// and the shell's own dialog. Runs on a display of its own.
#include "desktop/yulapplauncher.h"
#include "desktop/yulappplatform.h"

#include "desktoptestsupport.h"
#include "logging/tests/logcapture.h"

#include <boost/algorithm/string/predicate.hpp>
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>

using namespace desktoptest;

namespace {

void endProcess(int pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
}

BOOL CALLBACK closeOwnWindow(HWND window, LPARAM)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == GetCurrentProcessId() && IsWindowVisible(window))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Closes every window this process shows, as a user who cancels a dialog would.
class DialogCanceller {
public:
    DialogCanceller()
        : thread_([this] {
              while (!stop_) {
                  EnumWindows(&closeOwnWindow, 0);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~DialogCanceller()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(AppPlatformHere, ADocumentWithoutAssociationIsNotLaunched)
{
    TempFolder folder;
    const fs::path doc = folder.path() / "data.tandrel-unheard-of";
    writeFile(doc, "x");
    LogCapture log("YulAppLauncher");
    // With a display the shell offers to choose an application (wine does
    // too); the user declines.
    DialogCanceller canceller;
    EXPECT_EQ(yul::YulAppLauncher().launch(doc), "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR Failed to launch app for document:'" + doc.string() +
                                                    "', error code: " + std::to_string(SE_ERR_NOASSOC)});
}

// Needs a display for Notepad's window.
TEST(AppPlatformHere, StartsNotepadForATextFileAndBringsItsWindowUp)
{
    TempFolder folder;
    const fs::path doc = folder.path() / "notes.txt";
    writeFile(doc, "hello");
    auto platform = yul::systemAppPlatform();
    const yul::IYulAppPlatform::Start start = platform->start(doc);
    ASSERT_TRUE(start.started) << start.errorCode;
    ASSERT_NE(start.pid, 0);
    EXPECT_TRUE(boost::iends_with(start.executable, "\\notepad.exe")) << start.executable;
    const auto windows = platform->waitForWindows(start.pid, std::chrono::milliseconds(2000));
    EXPECT_FALSE(windows.empty());
    for (auto w : windows) {
        DWORD owner = 0;
        GetWindowThreadProcessId(reinterpret_cast<HWND>(w), &owner);
        EXPECT_EQ(owner, static_cast<DWORD>(start.pid));
    }
    if (!windows.empty()) {
        const HWND window = reinterpret_cast<HWND>(windows.back());
        platform->activate(windows.back());
        EXPECT_FALSE(IsIconic(window)) << "restored after the minimise";
        EXPECT_TRUE(IsWindowVisible(window));
    }
    endProcess(start.pid);
}

} // namespace
