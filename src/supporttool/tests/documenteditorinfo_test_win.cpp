/*
 * Tests the Windows probe against the real service control manager. A service the test registers,
 * starts, stops and deletes must show in queryService with the matching state and pid. It must
 * also show in listeningPorts wherever the TCP table names the owner of the service's listening
 * socket. It also checks where older installs keep the agent and the agent program's file name.
 */
#include "supporttool/documenteditorinfo.h"
#include "supporttool/documenteditorprobe_win.h"
#include "supporttestsupport.h"
#include "supporttool/tests/supporttestplatform_win.h"

#include <gtest/gtest.h>

#include <boost/nowide/convert.hpp>

#include <windows.h>

#include <chrono>
#include <thread>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

// A service of the test's own, registered with the service control manager
// under a name no one else uses, and deleted with the object.
class ScratchService {
public:
    // If the manager cannot be opened or the service cannot be created, m_service stays null and
    // registered() reports it.
    ScratchService(const std::wstring& name, const std::wstring& commandLine) : m_name(name) {
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (m_manager)
            m_service = CreateServiceW(m_manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                       commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Stops and deletes the service only while it is still held; after remove() nothing is left to
    // delete.
    ~ScratchService() {
        if (m_service) {
            stop();
            DeleteService(m_service);
            CloseServiceHandle(m_service);
        }
        if (m_manager)
            CloseServiceHandle(m_manager);
    }
    bool registered() const { return m_service != nullptr; }
    bool start() { return StartServiceW(m_service, 0, nullptr) != FALSE; }
    // A failed stop request is not reported; waitFor then polls until the service reads stopped or
    // the wait runs out.
    void stop() {
        SERVICE_STATUS status;
        ControlService(m_service, SERVICE_CONTROL_STOP, &status);
        waitFor(SERVICE_STOPPED);
    }
    // Polls up to 300 times, 100 ms apart, so it gives up after about 30 seconds and returns
    // false.
    bool waitFor(DWORD state) {
        for (int i = 0; i < 300; ++i) {
            SERVICE_STATUS status = {};
            if (QueryServiceStatus(m_service, &status) && status.dwCurrentState == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // m_service is null afterwards, so the destructor does not stop or delete the service again.
    void remove() {
        DeleteService(m_service);
        CloseServiceHandle(m_service);
        m_service = nullptr;
    }

private:
    std::wstring m_name;
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

} // namespace

TEST(DocumentEditorProbeWinTest, ServiceStateProcessAndPortsComeFromTheServiceManager) {
    ScratchFolder scratch;
    const fs::path portFile = scratch.path() / "service.port";
    // The pid in the name keeps two test runs at once from sharing one service.
    const std::string name = "TandrelSupportToolTest" + std::to_string(GetCurrentProcessId());
    const std::wstring commandLine = L"\"" + fs::path(SUPPORTTOOL_TEST_AGENT).wstring() + L"\" service \"" +
                                     portFile.wstring() + L"\"";
    DocumentEditorProbeWin probe;
    int state = -1, pid = -1;
    // An unknown service makes queryService return false and leaves state as it was.
    EXPECT_FALSE(probe.queryService(name, state, pid)) << "not registered yet";
    EXPECT_EQ(state, -1);

    ScratchService service(boost::nowide::widen(name), commandLine);
    ASSERT_TRUE(service.registered()) << GetLastError();
    ASSERT_TRUE(probe.queryService(name, state, pid));
    EXPECT_EQ(state, static_cast<int>(SERVICE_STOPPED));
    // A stopped service has no process, so its pid reads 0.
    EXPECT_EQ(pid, 0);

    ASSERT_TRUE(service.start()) << GetLastError();
    ASSERT_TRUE(service.waitFor(SERVICE_RUNNING));
    int servicePid = 0, port = 0;
    ASSERT_TRUE(readPortFile(portFile, servicePid, port));
    ASSERT_TRUE(probe.queryService(name, state, pid));
    EXPECT_EQ(state, static_cast<int>(SERVICE_RUNNING));
    EXPECT_EQ(pid, servicePid);
    // The service's listening socket is in the TCP table; wine names no owner
    // for a listening socket, so there the service's ports stay unknown.
    if (tableNamesListeningOwners()) {
        EXPECT_EQ(listeningRowOwner(static_cast<uint16_t>(port)), servicePid);
        EXPECT_EQ(probe.listeningPorts(pid), std::vector<uint16_t>{static_cast<uint16_t>(port)});
    } else {
        EXPECT_TRUE(underWine());
        EXPECT_EQ(listeningRowOwner(static_cast<uint16_t>(port)), 0);
        EXPECT_TRUE(probe.listeningPorts(pid).empty());
    }
    // Pid 0 owns no listening ports.
    EXPECT_TRUE(probe.listeningPorts(0).empty());

    service.stop();
    ASSERT_TRUE(probe.queryService(name, state, pid));
    EXPECT_EQ(state, static_cast<int>(SERVICE_STOPPED));
    service.remove();
    state = pid = -1;
    // Once deleted, the service is unknown again.
    EXPECT_FALSE(probe.queryService(name, state, pid)) << "deleted";
}

TEST(DocumentEditorProbeWinTest, OlderInstallationsPutTheAgentUnderTheLocalApplicationData) {
    ScratchFolder scratch;
    ProductMachine machine(scratch.path());
    EXPECT_EQ(olderInstallProgramFolder(), machine.olderProgramFolder());
    EXPECT_EQ(agentProgramFileName(), "TandrelDocumentEditorClient.exe");
}
