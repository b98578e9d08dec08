#pragma once

#include "installer/relayidentity.h"

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <string>

namespace yul {

// The relay identity of this machine in its folder (ca.pem, relay-chain.pem,
// relay.key, relay.pass), with its authority among the machine's trusted roots.
// The key and the pass phrase are open to the installing account (LocalSystem
// under the installer) and SYSTEM alone.
class MachineIdentity {
public:
    explicit MachineIdentity(const boost::filesystem::path& folder);

    // The files as they are; missing ones stay empty.
    RelayIdentity::Files read() const;
    // Replaces each file in one step: secrets first, the authority last.
    bool write(const RelayIdentity::Files& files) const;

    // Adds the authority of a PEM text to the machine's trusted roots (kept
    // when it is there already) or takes it out again (nothing to do when it
    // is not there).
    bool trust(const std::string& caPem) const;
    bool distrust(const std::string& caPem) const;

    // Takes the folder's authority out of the trusted roots and deletes the
    // identity's files; true when none of them is left.
    bool remove() const;

private:
    bool writeFile(const std::string& name, const std::string& content, bool secret) const;

    log4cplus::Logger m_logger;
    boost::filesystem::path m_folder;
};

} // namespace yul
