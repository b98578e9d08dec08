/*
 * Tests the Linux probe's two text parsers on fixed inputs. One turns systemd property output into
 * the state codes that stateText words; the other picks a process's listening ports out of a TCP
 * socket table.
 */
#include "supporttool/documenteditorinfo.h"
#include "supporttool/documenteditorprobe_linux.h"

#include <gtest/gtest.h>

using namespace yul;

// A failed unit reads as stopped, like an inactive one. An active unit whose FreezerState is
// freezing, frozen or thawing gives pausing, paused or about to continue. A not-found LoadState or
// empty output returns false and leaves state and pid as they were.
TEST(ServiceStateTest, SystemdStatesMapToServiceStateCodes) {
    struct Case {
        const char* output;
        bool known;
        int state;
        int pid;
    };
    const Case cases[] = {
        {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=812\nFreezerState=running\n", true, 4, 812},
        {"LoadState=loaded\nActiveState=inactive\nSubState=dead\nMainPID=0\n", true, 1, 0},
        {"LoadState=loaded\nActiveState=failed\nSubState=failed\nMainPID=0\n", true, 1, 0},
        {"LoadState=loaded\nActiveState=activating\nSubState=start\nMainPID=9\n", true, 2, 9},
        {"LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\nMainPID=9\n", true, 3, 9},
        {"LoadState=loaded\nActiveState=active\nMainPID=9\nFreezerState=freezing\n", true, 6, 9},
        {"LoadState=loaded\nActiveState=active\nMainPID=9\nFreezerState=frozen\n", true, 7, 9},
        {"LoadState=loaded\nActiveState=active\nMainPID=9\nFreezerState=thawing\n", true, 5, 9},
        {"LoadState=not-found\nActiveState=inactive\nMainPID=0\n", false, -1, -1},
        {"", false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        int state = -1, pid = -1;
        EXPECT_EQ(DocumentEditorProbeLinux::parseServiceState(c.output, state, pid), c.known);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(pid, c.pid);
    }
}

// Inode 999 is not among the given sockets, inode 333's row has another state column and the
// garbage row has no fields, so only the rows of inodes 111 and 222 give ports.
TEST(ListeningPortsTest, OnlyListeningRowsOfTheProcessSocketsInTableOrder) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:5A38 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
        "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1 0\n"
        "   2: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 999 1 0\n"
        "   3: 0100007F:D431 0100007F:5A38 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
        "   4: garbage\n";
    EXPECT_EQ(DocumentEditorProbeLinux::listeningPortsOf(table, {111, 222, 333}),
              (std::vector<uint16_t>{8080, 23096}));
    EXPECT_TRUE(DocumentEditorProbeLinux::listeningPortsOf(table, {444}).empty());
}
