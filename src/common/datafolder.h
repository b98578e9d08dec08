#pragma once

#include "win/useraccount.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace yul {

// The agent data folder. On Linux $XDG_DATA_HOME/TandrelDocumentEditor (default
// ~/.local/share/TandrelDocumentEditor; a relative XDG_DATA_HOME is ignored, as
// the XDG base-directory rules ask); the base folder is created (owner-only)
// when missing and an existing agent folder that others could enter is narrowed
// to owner-only. On Windows the roaming application-data folder followed by
// TandrelDocumentEditor (%APPDATA%\TandrelDocumentEditor); the profile's own
// permissions keep others out. An empty path when no base can be determined.
boost::filesystem::path agentDataFolder();

// The one user-database lookup of the program lives in the platform library.
using win::currentAccount;
using win::homeDirectory;

} // namespace yul
