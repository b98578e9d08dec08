#pragma once

#include "win/ui/messagehandlers.h"
#include "win/ui/windowtypes.h"

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace win {
namespace ui {

class BaseWindow;
class DialogWindow;
class MessageWindow;

// The process's user-interface thread: the thread that first asks for the
// instance owns every window and runs the message loop. Other threads reach it
// only through createWindow (waits for the window) and post (returns at once).
//
// On Windows the message window is a message-only system window, windows are
// created through a sent WM_USER+1 and tasks travel in posted WM_USER+2
// messages; the loop is a plain WaitMessage/PeekMessageW loop.
//
// On Linux the loop is the GLib main loop of the default main context, which
// the instance acquires for its thread. The display is opened only when the
// first window needs it (an idle agent shows none, and the display with GTK
// costs megabytes); without a display the loop still runs but no window can
// be created.
class Application {
public:
    using Task = std::function<void()>;

    // The private messages of the application's message window.
    static constexpr uint32_t kCreateWindowMessage = WM_USER + 1;  // second parameter: the BaseWindow
    static constexpr uint32_t kRunTaskMessage = WM_USER + 2;       // second parameter: a heap Task

    // Creates the application on first call. Call it first on the thread that
    // will run the loop, before other threads exist.
    static Application& instance();

    // Has the user-interface thread create the window and returns its create
    // result; inline when called on that thread, otherwise waits for it.
    bool createWindow(BaseWindow* window);
    // Queues the task for the user-interface thread; tasks run there one at a
    // time in posting order, also when posted from that thread itself.
    void post(Task task);
    // Runs the loop until quit.
    void run();
    // Asks the loop to end (a posted task, so it may come from any thread).
    void quit();

    bool isUiThread() const;
    // Whether windows can be shown. The first call opens the display, on the
    // user-interface thread (called elsewhere before that it answers false);
    // every later call gives the same answer. Every path that shows a window
    // asks it first.
    bool openDisplay();

    // Sets what this process needs in its own environment for the display it
    // may open later: GDK_GL=disable, unless the user chose a value. The
    // environment is changed only here, while no other thread reads it (later
    // threads call getenv freely); the constructor calls it, and later calls
    // change nothing.
    static void prepareEnvironment();
    // The variables prepareEnvironment set for this process alone: programs
    // started for the user must not inherit them.
    static std::vector<std::string> privateEnvironment();
    WindowHandle messageWindowHandle() const { return m_hwnd; }

    // The message window's two handlers: WM_USER+1 creates the window in the
    // second parameter, WM_USER+2 runs and frees the task in it.
    static MessageHandlers makeMessageHandlers();

private:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    enum class Display { Unknown, Open, None };

    // Platform layer: claim the loop for this thread and prepare the environment;
    // false leaves the application without a message window.
    bool initPlatform();
    // Platform layer: has the user-interface thread run the message window's
    // create request for window and returns its answer.
    bool requestCreate(BaseWindow* window);
    // Platform layer: hands the task to the user-interface thread, which runs
    // the message window's task request with it; false when it could not.
    bool requestTask(Task* task);
    // Platform layer: open the display; false when there is none.
    bool openPlatformDisplay();
    // Queues fn on the loop; false when it could not be queued.
    bool queue(std::function<void()> fn);
    void runLoop();
    void quitLoop();

    log4cplus::Logger m_logger;
    MessageWindow* m_messageWindow = nullptr;
    WindowHandle m_hwnd = nullptr;
    std::atomic<Display> m_display{Display::Unknown};
    void* m_loop = nullptr;  // the running main loop, if any (Linux)
    std::atomic<bool> m_quitRequested{false};
};

// Makes a dialog from the template, moves the handlers into it and has the
// user-interface thread create it; null (the object deleted) when that failed.
DialogWindow* createDialog(uint16_t templateId, WindowHandle parent, MessageHandlers handlers);
// The same for a message window without parent.
MessageWindow* createMessageWindow(MessageHandlers handlers);

} // namespace ui
} // namespace win
