/*
 * Windows test lookup: wraps the system TcpTableSessionLookup and overrides only connections whose
 * table row names process 0, answering those with this process's session.
 */
#include "testsessionlookup.h"

#include "relay/tcptable.h"
#include "relay/tcptablesessionlookup.h"

#include <windows.h>

namespace relaytest {

namespace {

class TestSessionLookup : public yul::IpcSessionLookup {
public:
    uint32_t sessionOf(const boost::asio::ip::tcp::endpoint& self,
                       const boost::asio::ip::tcp::endpoint& peer) override {
        std::vector<yul::TcpTable::Row> rows;
        uint32_t processId = 0;
        // Any failure to read the table or find the row, or a nonzero owner, falls through to the
        // system lookup.
        if (m_system.readTable(rows) && yul::TcpTable::findOwner(rows, self, peer, processId) && processId == 0)
            return ownSession();
        return m_system.sessionOf(self, peer);
    }

private:
    yul::TcpTableSessionLookup m_system;
};

} // namespace

uint32_t ownSession() {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session))
        return yul::IpcSessionLookup::kUnknownSession;
    return session;
}

std::shared_ptr<yul::IpcSessionLookup> testSessionLookup() { return std::make_shared<TestSessionLookup>(); }

} // namespace relaytest
