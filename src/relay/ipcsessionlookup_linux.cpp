/*
 * Picks the netlink socket-diagnostics lookup as the Linux system session lookup.
 */
#include "relay/ipcsessionlookup.h"

#include "relay/netlinksessionlookup.h"

namespace yul {

std::shared_ptr<IpcSessionLookup> makeSystemSessionLookup() {
    return std::make_shared<NetlinkSessionLookup>();
}

} // namespace yul
