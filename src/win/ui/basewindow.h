#pragma once

#include "win/ui/messagehandlers.h"
#include "win/ui/windowtypes.h"

#include <log4cplus/logger.h>

#include <string>

namespace win {
namespace ui {

// Base of every window of the library. A window's messages are answered by the
// handlers set before creation; messages without a handler go to defaultProc.
// Windows are created, used and destroyed on the user-interface thread only.
struct WindowProcedure;

class BaseWindow {
public:
    explicit BaseWindow(WindowHandle parent);
    BaseWindow(const BaseWindow&) = delete;
    BaseWindow& operator=(const BaseWindow&) = delete;
    virtual ~BaseWindow();

    // Creates the system window; false when it could not be made.
    virtual bool create() = 0;
    // The answer to a message without a handler.
    virtual MessageResult defaultProc(WindowHandle hwnd, uint32_t message, MessageParam wParam, MessageData lParam) = 0;
    // Looks the message's handler up and calls it outside the map's lock.
    virtual MessageResult handleMessage(WindowHandle hwnd, uint32_t message, MessageParam wParam, MessageData lParam);

    // Delivers a message to this window at once (the caller is on the
    // user-interface thread).
    MessageResult send(uint32_t message, MessageParam wParam = 0, MessageData lParam = 0);

    WindowHandle hwnd() const { return m_hwnd; }
    WindowHandle parent() const { return m_parent; }
    // The taskbar button's progress interface (ITaskbarList3 on Windows), null
    // when it could not be made; Linux has no taskbar progress and leaves it
    // null. Users check it before use.
    void* taskbar() const { return m_taskbar; }
    const std::string& title() const { return m_title; }

    void setHandlers(MessageHandlers&& handlers);
    MessageHandlers& handlers() { return m_handlers; }

    // Destroys the system window if there is one and deletes this object.
    void destroy();
    // Destroys the system window only; the object stays and reports no handle.
    void destroyWindow();

protected:
    // The platform's part of destroyWindow; called only while a handle exists.
    virtual void destroyHandle() = 0;
    void setHandle(WindowHandle hwnd) { m_hwnd = hwnd; }
    void setTitle(const std::string& title) { m_title = title; }

    log4cplus::Logger m_logger;

private:
    // The Windows window procedure records the handle and the taskbar interface.
    friend struct WindowProcedure;

    std::string m_title;
    WindowHandle m_hwnd = nullptr;
    WindowHandle m_parent = nullptr;
    void* m_taskbar = nullptr;
    MessageHandlers m_handlers;
};

} // namespace ui
} // namespace win
