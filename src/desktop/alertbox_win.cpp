#include "desktop/alertbox.h"

#include <boost/nowide/convert.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <windows.h>

namespace yul {

bool AlertBox::show(const std::string& text, const std::string& caption, uint32_t flags, std::function<void()> closed) {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("AlertBox");
    // The system's modal box without an owner: it runs its own message loop,
    // in which this thread's other windows and posted tasks go on, and
    // returns once the user has answered.
    if (!MessageBoxW(nullptr, boost::nowide::widen(text).c_str(), boost::nowide::widen(caption).c_str(), flags)) {
        LOG4CPLUS_ERROR_FMT(logger, "Cannot show a message box (error %lu)", GetLastError());
        return false;
    }
    closed();
    return true;
}

} // namespace yul
