#pragma once

#include <string>

namespace win {

// The account the program runs as: its name ("alice"; on Windows the logon
// name, without the domain) and its home folder (on Windows the profile folder,
// C:\Users\alice). Safe on any thread; false when the account cannot be asked.
bool currentAccount(std::string* name, std::string* home);

// The home folder: on Linux $HOME, else the home directory of the real user;
// on Windows the profile folder of the account. Empty when neither is known.
std::string homeDirectory();

} // namespace win
