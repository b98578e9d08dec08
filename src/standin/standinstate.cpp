/*
 * Holds the stores that every connection shares: attachments in the data folder, plus statistics
 * and error events written to their own log files there. It also judges the peer of a loopback
 * connection through the injected session lookup. open only opens the attachment store, while the
 * recorders get their paths at construction.
 */
#include "standin/standinstate.h"

#include "relay/ipcsessionlookup.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <unistd.h>

namespace yul {
namespace standin {

StandinState::StandinState(const boost::filesystem::path& dataDir, boost::filesystem::path web,
                           std::unique_ptr<IpcSessionLookup> peers)
    : attachments(dataDir), stats((dataDir / "statistics.log").string()),
      errors((dataDir / "errors.log").string()), webDir(std::move(web)), m_peers(std::move(peers))
{
}

StandinState::~StandinState() = default;

bool StandinState::open()
{
    return attachments.open();
}

std::uint32_t StandinState::userOf(const boost::asio::ip::tcp::endpoint& self,
                                   const boost::asio::ip::tcp::endpoint& peer)
{
    return m_peers->sessionOf(self, peer);
}

bool StandinState::trustedPeer(const boost::asio::ip::tcp::endpoint& self,
                               const boost::asio::ip::tcp::endpoint& peer)
{
    std::uint32_t uid = userOf(self, peer);
    // uid 0 is root, and geteuid is this process's own user. Any other uid is refused and logged,
    // including the large value that stands for an unknown owner.
    if (uid == 0 || uid == ::geteuid()) {
        return true;
    }
    LOG4CPLUS_WARN_FMT(log4cplus::Logger::getInstance("StandinState"),
                       "Refused a connection from port %u of user %u", static_cast<unsigned>(peer.port()),
                       static_cast<unsigned>(uid));
    return false;
}

} // namespace standin
} // namespace yul
