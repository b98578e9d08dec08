/*
 * Points the system bus at a socket path that does not exist, then checks that registration fails,
 * unregistering still runs, and no worker call follows.
 */
#include "agent/yulsessionnotifier.h"

#include "agent/tests/sessionnotifiertestsupport.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = boost::filesystem;
using notifiertest::SessionNotifierTest;

TEST_F(SessionNotifierTest, WithoutASystemBusTheAgentRunsWithoutSessionEvents)
{
    // The final 1 replaces any address already set, and the variable is set before the notifier is
    // made.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (fs::temp_directory_path() / "no-such-bus").string()).c_str(),
           1);
    yul::YulSessionNotifier notifier(*controller);
    EXPECT_FALSE(notifier.registerNotification());
    notifier.unregisterNotification();
    EXPECT_TRUE(workers->calls().empty());
}

} // namespace
