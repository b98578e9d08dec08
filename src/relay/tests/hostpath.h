#pragma once

// Files the build machine made for the Windows tests, as the test program sees
// them: under wine the host's files are reached through a drive, which wine's
// own call names. Elsewhere the path is used as it is.
#include <boost/nowide/convert.hpp>
#include <windows.h>

#include <string>

namespace relaytest {

inline std::string hostPath(const std::string& path) {
    using ToDos = LPWSTR(CDECL*)(LPCSTR);
    auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    LPWSTR dos = toDos ? toDos(path.c_str()) : nullptr;
    if (!dos)
        return path;
    std::string result = boost::nowide::narrow(dos);
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return result;
}

} // namespace relaytest
