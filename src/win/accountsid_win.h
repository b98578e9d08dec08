#pragma once

#include <windows.h>

#include <vector>

namespace win {

// Security identifiers as bytes, to hand to the security functions as a PSID
// (`sid.data()`). Empty when the system cannot give one.

// The account the process runs as: the user of its token.
std::vector<unsigned char> processUserSid();

// A well-known account or group (WinLocalSystemSid, WinWorldSid, ...).
std::vector<unsigned char> wellKnownSid(WELL_KNOWN_SID_TYPE type);

} // namespace win
