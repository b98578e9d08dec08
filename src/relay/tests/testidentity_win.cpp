/*
 * Windows testIdentity: both folders are fixed at build time, passed once through hostPath and
 * kept in function statics.
 */
#include "testidentity.h"

#include "hostpath.h"

namespace relaytest {

const std::string& testIdentity(Installation installation) {
    static const std::string own = hostPath(RELAY_TEST_IDENTITY_DIR);
    static const std::string other = hostPath(RELAY_TEST_OTHER_IDENTITY_DIR);
    return installation == Installation::Own ? own : other;
}

} // namespace relaytest
