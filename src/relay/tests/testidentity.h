#pragma once

#include <map>
#include <string>

namespace relaytest {

// The relay identities (ca.pem, relay-chain.pem, relay.key and relay.pass) of
// two installations: the tests' own, and another one whose authority vouches
// for nothing of the first.
enum class Installation { Own, Other };

// The folder of the installation's identity, the same for the whole program.
// Linux: made by the identity script on first use in a temporary folder, with
// its registry.ini, and removed when the program ends.
// Windows: made on the build machine (see the CMakeLists): there the secret
// files can be made readable by their owner only, which a Windows program
// cannot arrange under wine (wine derives a file's access list from its mode
// bits).
const std::string& testIdentity(Installation installation);

// The machine-wide settings (Deployment values) that point the relay and the
// agents at the identity in `dir`.
std::map<std::string, std::string> identitySettings(const std::string& dir);

} // namespace relaytest
