#pragma once

#include "standin/attachmentstore.h"
#include "standin/eventrecorder.h"
#include "standin/faultplan.h"
#include "standin/requestjournal.h"
#include "standin/tokenregistry.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>

namespace yul {

class IpcSessionLookup;

namespace standin {

// Everything the stand-in service knows, shared by its connections. All of it is
// used on the server's one network thread only, so it takes no locks.
class StandinState {
public:
    // `peers` tells which user owns the other end of a loopback connection.
    StandinState(const boost::filesystem::path& dataDir, boost::filesystem::path webDir,
                 std::unique_ptr<IpcSessionLookup> peers);
    ~StandinState();

    // False (logged) when the data folder cannot be used.
    bool open();

    // The uid owning the client's end of a loopback connection (a large value when
    // unknown).
    std::uint32_t userOf(const boost::asio::ip::tcp::endpoint& self, const boost::asio::ip::tcp::endpoint& peer);
    // Whether the program on the other end runs as this server's user or as root:
    // only they may use the control interface and the page's requests.
    bool trustedPeer(const boost::asio::ip::tcp::endpoint& self, const boost::asio::ip::tcp::endpoint& peer);

    AttachmentStore attachments;
    TokenRegistry tokens;
    RequestJournal journal;
    FaultPlan faults;
    EventRecorder stats;
    EventRecorder errors;
    const boost::filesystem::path webDir;

private:
    std::unique_ptr<IpcSessionLookup> m_peers;
};

} // namespace standin
} // namespace yul
