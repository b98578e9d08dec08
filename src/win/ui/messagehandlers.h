#pragma once

#include "win/ui/windowtypes.h"

#include <functional>
#include <map>
#include <mutex>

namespace win {
namespace ui {

class BaseWindow;

// Answers one message of a window: the window, the first and the second parameter.
using MessageHandler = std::function<MessageResult(BaseWindow*, MessageParam, MessageData)>;

// The handlers of a window by message id. Any thread may use it: the mutex is
// held only while the map itself is read or changed, never while a handler
// runs, so a handler may change the map it came from.
class MessageHandlers {
public:
    MessageHandlers() = default;
    MessageHandlers(const MessageHandlers&) = delete;
    MessageHandlers& operator=(const MessageHandlers&) = delete;
    MessageHandlers(MessageHandlers&& other);
    MessageHandlers& operator=(MessageHandlers&& other);

    // False, keeping the handler already there, when the id has one.
    bool add(uint32_t message, MessageHandler handler);
    // Copies the id's handler out; false when there is none.
    bool find(uint32_t message, MessageHandler& handler) const;
    // Empties this map and takes over the other's handlers; the other ends empty.
    void take(MessageHandlers& other);
    bool empty() const;

private:
    mutable std::mutex m_mutex;
    std::map<uint32_t, MessageHandler> m_handlers;
};

} // namespace ui
} // namespace win
