#include "win/ui/messagebox.h"

#include <windows.h>

#include <boost/nowide/convert.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace win {
namespace ui {

WindowHandle showMessageBox(WindowHandle owner, const std::string& text, const std::string& caption, uint32_t flags) {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("MessageBox");
    // Modal: the box runs its own loop, which keeps the thread's other
    // windows and posted tasks going, until the user answers it.
    if (!MessageBoxW(static_cast<HWND>(owner), boost::nowide::widen(text).c_str(),
                     boost::nowide::widen(caption).c_str(), flags))
        LOG4CPLUS_ERROR_FMT(logger, "Cannot show a message box (error %lu): %s", GetLastError(), text.c_str());
    return nullptr;
}

} // namespace ui
} // namespace win
