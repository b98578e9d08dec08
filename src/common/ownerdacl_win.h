#pragma once

#include <windows.h>

#include <string>

namespace yul {

// Windows access control for the user's private files and folders: a protected
// DACL (nothing inherited) that grants full control to the account the process
// runs as and to SYSTEM, and refuses everybody else.
class OwnerDacl {
public:
    // Replaces the DACL of an open handle (opened with WRITE_DAC). On a folder
    // the entries pass on to everything created below it.
    static bool applyTo(HANDLE handle, bool folder);
    static bool applyTo(const std::wstring& path, bool folder);
};

} // namespace yul
