#pragma once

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

// The account name and home directory of `uid` from the user database. Safe on
// any thread (getpwuid_r); false when the user is unknown.
bool lookUpAccount(uid_t uid, std::string* name, std::string* home);

// $HOME, else the home directory of the real user; empty when neither is known.
std::string homeDirectory();

} // namespace yul
