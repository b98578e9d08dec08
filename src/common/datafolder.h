#pragma once

#include "win/useraccount.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <sys/types.h>

namespace yul {

// The agent data folder: on Linux $XDG_DATA_HOME/TandrelDocumentEditor (default
// ~/.local/share/TandrelDocumentEditor; a relative XDG_DATA_HOME is ignored, as
// the XDG base-directory rules ask). The base folder is created (owner-only)
// when missing; an existing agent folder that others could enter is narrowed
// to owner-only. An empty path when no base can be determined.
boost::filesystem::path agentDataFolder();

// The one user-database lookup of the program lives in the platform library.
using win::homeDirectory;
using win::lookUpAccount;

} // namespace yul
