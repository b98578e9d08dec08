/*
 * Sends session-change messages straight to the notifier's window and, after each one, checks
 * every call the controller's workers have recorded so far.
 */
#include "agent/yulsessionnotifier.h"

#include "agent/tests/sessionnotifiertestsupport.h"
#include "win/ui/messagewindow.h"

#include <gtest/gtest.h>

namespace {

using notifiertest::SessionNotifierTest;

TEST_F(SessionNotifierTest, LockAndUnlockReachTheControllerOtherCodesDoNot)
{
    yul::YulSessionNotifier notifier(*controller);
    ASSERT_NE(nullptr, notifier.window());

    // The expected calls accumulate over the cases: lock adds "stop", unlock adds "start", the
    // four other codes add nothing, and the second lock adds one more "stop".
    struct Case {
        int code;
        std::vector<std::string> calls;
    } cases[] = {
        {7, {"stop"}},           // WTS_SESSION_LOCK
        {8, {"stop", "start"}},  // WTS_SESSION_UNLOCK
        {1, {"stop", "start"}},  // console connect
        {5, {"stop", "start"}},  // logon
        {6, {"stop", "start"}},  // logoff
        {9, {"stop", "start"}},  // remote control
        {7, {"stop", "start", "stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The code goes in the message parameter, and each send must return 0 whether or not the
        // code triggers anything.
        EXPECT_EQ(0, notifier.window()->send(yul::YulSessionNotifier::kSessionChangeMessage,
                                             static_cast<win::ui::MessageParam>(c.code)));
        settle();
        EXPECT_EQ(c.calls, workers->calls());
    }
}

} // namespace
