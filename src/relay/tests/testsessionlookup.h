#pragma once

#include "relay/ipcsessionlookup.h"

#include <cstdint>
#include <memory>

namespace relaytest {

// The desktop session of this test process, as the relay must find it.
uint32_t ownSession();

// The session lookup for a relay whose clients all run in this test process:
// the system's own (null: the relay's default), except where the system cannot
// name a connection's process. Wine's TCP table gives process 0 for every
// connection; such connections are taken for this process's, which they are.
std::shared_ptr<yul::IpcSessionLookup> testSessionLookup();

} // namespace relaytest
