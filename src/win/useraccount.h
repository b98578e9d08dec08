#pragma once

#include <string>
#include <sys/types.h>

namespace win {

// The account name and home directory of `uid` from the user database. Safe on
// any thread (getpwuid_r); false when the user is unknown.
bool lookUpAccount(uid_t uid, std::string* name, std::string* home);

// $HOME, else the home directory of the real user; empty when neither is known.
std::string homeDirectory();

} // namespace win
