#pragma once
// Who may open a file, in each platform's own terms: on Linux the mode bits, on
// Windows the DACL.

#include <boost/filesystem/path.hpp>

namespace yul {
namespace test {

// Linux: no group or other bits (0600, 0700). Windows: a DACL that grants access
// to the user and SYSTEM alone (under wine, whose DACLs stand for the Unix mode
// bits, that is mode 0600 or 0700 too).
bool isOwnerOnly(const boost::filesystem::path& path);

// Lets others read it. Linux: mode 0644 (0755 for a folder). Windows: the DACL
// the folder passes on, plus read access for Everyone.
void openToOthers(const boost::filesystem::path& path);

} // namespace test
} // namespace yul
