/*
 * Linux: the session is the user id, and the lookup is null.
 */
#include "testsessionlookup.h"

#include <unistd.h>

namespace relaytest {

uint32_t ownSession() { return ::getuid(); }

std::shared_ptr<yul::IpcSessionLookup> testSessionLookup() { return nullptr; }

} // namespace relaytest
