#include "win/ui/messagehandlers.h"

#include <utility>

namespace win {
namespace ui {

MessageHandlers::MessageHandlers(MessageHandlers&& other) { take(other); }

MessageHandlers& MessageHandlers::operator=(MessageHandlers&& other) {
    if (this != &other)
        take(other);
    return *this;
}

bool MessageHandlers::add(uint32_t message, MessageHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handlers.emplace(message, std::move(handler)).second;
}

bool MessageHandlers::find(uint32_t message, MessageHandler& handler) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handlers.find(message);
    if (it == m_handlers.end())
        return false;
    handler = it->second;
    return true;
}

void MessageHandlers::take(MessageHandlers& other) {
    if (this == &other)
        return;
    // Take the other's handlers out first so that the two mutexes are never held together.
    std::map<uint32_t, MessageHandler> taken;
    {
        std::lock_guard<std::mutex> lock(other.m_mutex);
        taken.swap(other.m_handlers);
    }
    std::map<uint32_t, MessageHandler> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old.swap(m_handlers);
        m_handlers.swap(taken);
    }
    // The previous handlers are dropped outside the lock: their captures may own windows.
}

bool MessageHandlers::empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handlers.empty();
}

} // namespace ui
} // namespace win
