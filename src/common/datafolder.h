#pragma once

#include <boost/filesystem/path.hpp>

namespace yul {

// The agent data folder: on Linux $XDG_DATA_HOME/TandrelDocumentEditor (default
// ~/.local/share/TandrelDocumentEditor). The base folder is created (owner-only)
// when missing; an empty path when no base can be determined.
boost::filesystem::path agentDataFolder();

} // namespace yul
