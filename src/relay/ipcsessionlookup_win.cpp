/*
 * On Windows, makeSystemSessionLookup hands out a new TcpTableSessionLookup behind the
 * IpcSessionLookup interface.
 */
#include "relay/ipcsessionlookup.h"

#include "relay/tcptablesessionlookup.h"

namespace yul {

std::shared_ptr<IpcSessionLookup> makeSystemSessionLookup() {
    return std::make_shared<TcpTableSessionLookup>();
}

} // namespace yul
