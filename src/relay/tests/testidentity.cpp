/*
 * Maps the four identity files inside a folder to the Deployment value names the relay reads,
 * joining paths with the platform's separator.
 */
#include "testidentity.h"

#include <boost/filesystem/path.hpp>

namespace relaytest {

std::map<std::string, std::string> identitySettings(const std::string& dir) {
    const boost::filesystem::path folder(dir);
    return {{"RelayCertificateChainFile", (folder / "relay-chain.pem").string()},
            {"RelayPrivateKeyFile", (folder / "relay.key").string()},
            {"RelayPassPhraseFile", (folder / "relay.pass").string()},
            {"RelayCaFile", (folder / "ca.pem").string()}};
}

} // namespace relaytest
