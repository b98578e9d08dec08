/*
 * The platform-independent half of the application singleton. Construction claims the loop for the
 * calling thread and builds a message window whose two handlers create windows and run tasks.
 * createWindow and post hand work to the platform's requestCreate and requestTask, which deliver
 * it to those handlers on the user-interface thread. A null m_messageWindow means setup failed:
 * createWindow then returns false and post drops the task. quit is itself a posted task, so it
 * runs after every task posted before it.
 */
#include "win/ui/application.h"

#include "win/ui/dialogwindow.h"
#include "win/ui/messagewindow.h"

#include <log4cplus/loggingmacros.h>

#include <memory>

namespace win {
namespace ui {

Application& Application::instance() {
    // A function-local static, so it is built once, on the first call, and destroyed at process
    // exit.
    static Application application;
    return application;
}

Application::Application() : m_logger(log4cplus::Logger::getInstance("Application")) {
    // On failure no message window exists and m_messageWindow stays null, which every later
    // request checks.
    if (!initPlatform())
        return;
    MessageHandlers handlers = makeMessageHandlers();
    auto* window = new MessageWindow();
    window->setHandlers(std::move(handlers));
    // Only a created window is kept. A failed one is deleted here because nothing else refers to
    // it.
    if (window->create()) {
        m_messageWindow = window;
        m_hwnd = window->hwnd();
    } else {
        delete window;
    }
}

Application::~Application() {
    // destroy() removes the system window and also deletes the MessageWindow object.
    if (m_messageWindow)
        m_messageWindow->destroy();
}

MessageHandlers Application::makeMessageHandlers() {
    MessageHandlers handlers;
    // lParam carries the BaseWindow to create. The handler returns 1 only for a non-null window
    // whose create succeeds, and requestCreate turns that nonzero answer into true.
    bool added = handlers.add(kCreateWindowMessage, [](BaseWindow*, MessageParam, MessageData lParam) -> MessageResult {
        auto* window = reinterpret_cast<BaseWindow*>(lParam);
        return window && window->create() ? 1 : 0;
    });
    if (added) {
        handlers.add(kRunTaskMessage, [](BaseWindow*, MessageParam, MessageData lParam) -> MessageResult {
            // The unique_ptr takes over the heap Task made by post, so it is freed after it runs,
            // even if it throws. An empty std::function is skipped rather than called.
            std::unique_ptr<Task> task(reinterpret_cast<Task*>(lParam));
            if (task && *task)
                (*task)();
            return 1;
        });
    }
    return handlers;
}

bool Application::openDisplay() {
    // The cached state is Unknown until the first user-interface-thread call, and after that every
    // call returns the same answer.
    const Display known = m_display.load();
    if (known != Display::Unknown)
        return known == Display::Open;
    // GTK belongs to the thread that initialises it: only the loop's own
    // thread may open the display.
    if (!isUiThread()) {
        LOG4CPLUS_ERROR(m_logger, "The display can only be opened on the user-interface thread");
        return false;
    }
    const bool opened = openPlatformDisplay();
    // None is cached as well, so a failed open is never retried.
    m_display = opened ? Display::Open : Display::None;
    if (!opened)
        LOG4CPLUS_INFO(m_logger, "No display: windows are not shown, alerts and progress are logged");
    return opened;
}

bool Application::createWindow(BaseWindow* window) {
    if (!m_messageWindow)
        return false;
    return requestCreate(window);
}

void Application::post(Task task) {
    if (!m_messageWindow)
        return;
    // From here on the task belongs to the user-interface thread, which frees it.
    auto* heapTask = new Task(std::move(task));
    // If delivery fails, no handler will free the task, so it is deleted here.
    if (!requestTask(heapTask)) {
        LOG4CPLUS_ERROR(m_logger, "Failed to post a task");
        delete heapTask;
    }
}

void Application::run() {
    // A quit that was handled before the loop started ends it at once.
    if (m_quitRequested.exchange(false))
        return;
    runLoop();
    // The flag is cleared so that a later run() starts a fresh loop instead of returning at once.
    m_quitRequested = false;
}

void Application::quit() {
    post([this] {
        // The flag is set before quitLoop. If no loop is running yet, quitLoop has nothing to
        // stop, and the next run() sees the flag and returns immediately.
        m_quitRequested = true;
        quitLoop();
    });
}

DialogWindow* createDialog(uint16_t templateId, WindowHandle parent, MessageHandlers handlers) {
    auto* window = new DialogWindow(templateId, parent);
    window->setHandlers(std::move(handlers));
    // On failure the dialog object is deleted here and the caller gets null; it never owns a
    // half-made window.
    if (!Application::instance().createWindow(window)) {
        delete window;
        return nullptr;
    }
    return window;
}

MessageWindow* createMessageWindow(MessageHandlers handlers) {
    auto* window = new MessageWindow();
    window->setHandlers(std::move(handlers));
    if (!Application::instance().createWindow(window)) {
        delete window;
        return nullptr;
    }
    return window;
}

} // namespace ui
} // namespace win
