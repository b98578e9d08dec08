/*
 * Message dispatch shared by every window. A message goes to its handler from the window's
 * MessageHandlers if it has one, and otherwise to the subclass's defaultProc. send delivers a
 * message directly, using the stored handle. destroy tears down the system window through the
 * subclass's destroyHandle and then deletes the object.
 */
#include "win/ui/basewindow.h"

#include <log4cplus/loggingmacros.h>

#include <exception>

namespace win {
namespace ui {

BaseWindow::BaseWindow(WindowHandle parent)
    : m_logger(log4cplus::Logger::getInstance("BaseWindow")), m_parent(parent) {}

BaseWindow::~BaseWindow() = default;

MessageResult BaseWindow::handleMessage(WindowHandle hwnd, uint32_t message, MessageParam wParam, MessageData lParam) {
    MessageHandler handler;
    // The handler is copied out, so it runs after the lookup is finished.
    if (!m_handlers.find(message, handler))
        return defaultProc(hwnd, message, wParam, lParam);
    // A handler is called from system callbacks: nothing may escape into them.
    try {
        return handler(this, wParam, lParam);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Handler of message %04x failed: %s", message, e.what());
    } catch (...) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Handler of message %04x failed", message);
    }
    // A handler that throws yields 0, the same as one that declines the message.
    return 0;
}

MessageResult BaseWindow::send(uint32_t message, MessageParam wParam, MessageData lParam) {
    return handleMessage(m_hwnd, message, wParam, lParam);
}

void BaseWindow::setHandlers(MessageHandlers&& handlers) { m_handlers.take(handlers); }

void BaseWindow::destroyWindow() {
    if (!m_hwnd)
        return;
    destroyHandle();
    // The handle is cleared after destroyHandle, so a second call returns early and destroyHandle
    // never runs twice.
    m_hwnd = nullptr;
}

void BaseWindow::destroy() {
    destroyWindow();
    // After this the object is gone. Only heap-allocated windows may call it, and the caller must
    // not touch the window again.
    delete this;
}

} // namespace ui
} // namespace win
