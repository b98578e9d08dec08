// The product collector against the real relay program, installed as the
// service of a server edition with the service control manager and started by
// it. The relay listens on its fixed ports, so these tests never run beside
// others that do.
#include "supporttool/documenteditorinfo.h"
#include "supporttestsupport.h"
#include "supporttool/tests/supporttestplatform_win.h"
#include "testidentity.h"
#include "testsettings.h"

#include <gtest/gtest.h>

#include <boost/nowide/convert.hpp>

#include <windows.h>

#include <chrono>
#include <thread>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

const wchar_t kService[] = L"TandrelDocumentEditorService";

// Runs the relay program with one argument and returns its exit code.
DWORD runRelay(const std::wstring& argument) {
    std::wstring commandLine = L"\"" + fs::path(SERVICE_PROGRAM).wstring() + L"\" " + argument;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return GetLastError();
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The installed relay service, started by the service manager; stopped and
// removed again with the object.
class InstalledRelay {
public:
    InstalledRelay() {
        runRelay(L"-remove");  // left over from an interrupted run
        installed = runRelay(L"-install") == 0;
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        m_service = m_manager ? OpenServiceW(m_manager, kService, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS)
                              : nullptr;
    }
    ~InstalledRelay() {
        if (m_service) {
            SERVICE_STATUS status;
            ControlService(m_service, SERVICE_CONTROL_STOP, &status);
            waitFor(SERVICE_STOPPED);
            CloseServiceHandle(m_service);
        }
        if (m_manager)
            CloseServiceHandle(m_manager);
        runRelay(L"-remove");
    }
    bool start() { return m_service && StartServiceW(m_service, 0, nullptr); }
    bool waitFor(DWORD state) {
        for (int i = 0; i < 300; ++i) {
            SERVICE_STATUS status = {};
            if (QueryServiceStatus(m_service, &status) && status.dwCurrentState == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool installed = false;

private:
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

// The system's probe, without the agents that may run on the machine meanwhile.
class NoAgentsProbe : public IDocumentEditorProbe {
public:
    std::vector<ProcessEntry> findProcesses(const std::string&) override { return {}; }
    std::vector<uint16_t> listeningPorts(int pid) override { return m_system->listeningPorts(pid); }
    bool queryService(const std::string& name, int& state, int& pid) override {
        return m_system->queryService(name, state, pid);
    }
    std::string resolveAddress(const std::string& hostName) override { return m_system->resolveAddress(hostName); }

private:
    std::unique_ptr<IDocumentEditorProbe> m_system = systemDocumentEditorProbe();
};

} // namespace

TEST(RelayServiceTest, ServerEditionReportsTheRunningServiceAndItsListeningPorts) {
    relaytest::MachineSettings settings;
    settings.use(relaytest::identitySettings(relaytest::testIdentity(relaytest::Installation::Own)));
    InstalledRelay relay;
    ASSERT_TRUE(relay.installed);
    std::unique_ptr<IDocumentEditorProbe> probe = systemDocumentEditorProbe();
    int state = 0, pid = 0;
    ASSERT_TRUE(probe->queryService("TandrelDocumentEditorService", state, pid));
    EXPECT_EQ(state, static_cast<int>(SERVICE_STOPPED));

    ASSERT_TRUE(relay.start()) << GetLastError();
    ASSERT_TRUE(relay.waitFor(SERVICE_RUNNING));
    ASSERT_TRUE(probe->queryService("TandrelDocumentEditorService", state, pid));
    EXPECT_EQ(state, static_cast<int>(SERVICE_RUNNING));
    ASSERT_GT(pid, 0);
    // The relay listens on the browsers' and the agents' ports; the TCP table
    // names the service as their owner (wine names no owner of a listening
    // socket: there the service's ports stay unknown).
    const bool ownersNamed = tableNamesListeningOwners();
    for (int i = 0; i < 300 && (listeningRowOwner(22112) < 0 || listeningRowOwner(23112) < 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listeningRowOwner(22112), ownersNamed ? pid : 0);
    EXPECT_EQ(listeningRowOwner(23112), ownersNamed ? pid : 0);
    const std::vector<uint16_t> expectedPorts =
        ownersNamed ? std::vector<uint16_t>{22112, 23112} : std::vector<uint16_t>{};
    EXPECT_EQ(probe->listeningPorts(pid), expectedPorts);
    EXPECT_TRUE(ownersNamed || underWine());

    ScratchFolder scratch;
    std::string report;
    {
        // Settings of the installation the collector reads, in this process only.
        ProductMachine machine(scratch.path());
        machine.set(win::RegistryRoot::LocalMachine, DocumentEditorInfo::kServerEditionKey, "Version", "3.9.87");
        machine.set(win::RegistryRoot::LocalMachine, DocumentEditorInfo::kServerEditionKey, "Path", SERVICE_PROGRAM);
        DocumentEditorInfo info{std::unique_ptr<IDocumentEditorProbe>(new NoAgentsProbe)};
        info.collect();
        report = info.detailedReport();
    }
    EXPECT_EQ(report, "# Document Editor\r\nVersion:\t3.9.87 (Server Edition)\r\nPath:\t" SERVICE_PROGRAM
                      "\r\nLogs:\t\r\nDocument Editor Service\r\nState:\tThe service is running\r\nPid:\t" +
                          std::to_string(pid) +
                          "\r\nPorts:\t" + (ownersNamed ? "22112, 23112" : "") +
                          "\r\nDocument Editor Clients\r\nPids:\t\r\n"
                          "Doceditor resolve result: failed to resolve\r\n");
}
