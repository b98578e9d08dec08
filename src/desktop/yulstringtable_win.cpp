#include "desktop/yulstringtable.h"

#include "common/deployment.h"

#include <boost/nowide/convert.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <windows.h>

namespace yul {

namespace {

// Every occurrence of from in text becomes to.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

YulStringTable YulStringTable::builtIn() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("YulStringTable");
    const HINSTANCE module = GetModuleHandleW(nullptr);
    // The resources were built with the build's support address; the
    // deployment may name another one.
    const std::string builtAddress = Deployment::defaults().supportEmail;
    const std::string address = Deployment::instance().supportEmail;
    std::map<int, std::string> texts;
    for (int id = kFirstId; id <= kLastId; ++id) {
        // With no buffer the call gives the resource's own text, which has no
        // terminating NUL, and its length.
        const wchar_t* text = nullptr;
        const int length = LoadStringW(module, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
        if (length <= 0 || !text)
            continue;
        std::string loaded = boost::nowide::narrow(text, static_cast<size_t>(length));
        if (address != builtAddress)
            replaceAll(loaded, builtAddress, address);
        texts.emplace(id, std::move(loaded));
    }
    if (texts.empty())
        LOG4CPLUS_ERROR(logger, "The program has no string table: no text can be shown");
    return YulStringTable(std::move(texts));
}

} // namespace yul
