/*
 * Turns the text of the kernel's TCP tables into rows of endpoints, state and owner uid, and finds
 * the row for a connection's other end. Hex fields are read strictly, and a row that fails any
 * check is dropped rather than failing the whole parse. Every address passes through normalize, so
 * rows from tcp6 for IPv4 peers compare equal to plain IPv4 endpoints.
 */
#include "relay/tcptable.h"

#include <array>
#include <cstring>
#include <sstream>

namespace yul {

namespace {

bool hexValue(char c, unsigned& v) {
    if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    return true;
}

bool parseHex32(const std::string& text, uint32_t& value) {
    // Allows at most eight hex digits, so the shifts below never carry past 32 bits; an empty
    // field is refused.
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (!hexValue(c, digit))
            return false;
        v = (v << 4) | digit;
    }
    value = v;
    return true;
}

// The kernel prints each 32-bit word of an address in host byte order.
void wordToNetworkBytes(uint32_t word, unsigned char* bytes) {
    // Copies the word's bytes as they lie in memory, which undoes the host-order print on any
    // host. For example, "0100007F" read as 0x0100007F lies as 7F 00 00 01 on a little-endian
    // host.
    std::memcpy(bytes, &word, 4);
}

// "0100007F:5660" or "0000000000000000FFFF00000100007F:5660"
bool parseEndpoint(const std::string& text, boost::asio::ip::tcp::endpoint& endpoint) {
    auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    std::string addr = text.substr(0, colon);
    uint32_t port = 0;
    // The port is printed in hex as a plain number: "5660" is 0x5660, which is 22112. Anything
    // above 16 bits is refused.
    if (!parseHex32(text.substr(colon + 1), port) || port > 0xFFFF)
        return false;
    boost::asio::ip::address address;
    if (addr.size() == 8) {
        uint32_t word = 0;
        if (!parseHex32(addr, word))
            return false;
        boost::asio::ip::address_v4::bytes_type bytes;
        wordToNetworkBytes(word, bytes.data());
        address = boost::asio::ip::address_v4(bytes);
    } else if (addr.size() == 32) {
        boost::asio::ip::address_v6::bytes_type bytes;
        for (size_t i = 0; i < 4; ++i) {
            uint32_t word = 0;
            if (!parseHex32(addr.substr(i * 8, 8), word))
                return false;
            wordToNetworkBytes(word, bytes.data() + i * 4);
        }
        address = boost::asio::ip::address_v6(bytes);
    } else {
        return false;
    }
    endpoint = boost::asio::ip::tcp::endpoint(TcpTable::normalize(address), static_cast<unsigned short>(port));
    return true;
}

} // namespace

boost::asio::ip::address TcpTable::normalize(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

std::vector<TcpTable::Row> TcpTable::parse(const std::string& text) {
    // Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::vector<Row> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::array<std::string, 8> f;
        bool complete = true;
        for (auto& field : f)
            if (!(fields >> field)) {
                complete = false;
                break;
            }
        // The header line starts with "sl", not a number followed by ':', so it is dropped here,
        // as is any line with fewer than eight fields.
        if (!complete || f[0].empty() || f[0].back() != ':')
            continue;
        Row row;
        uint32_t state = 0;
        if (!parseEndpoint(f[1], row.local) || !parseEndpoint(f[2], row.remote) || !parseHex32(f[3], state))
            continue;
        row.state = state;
        try {
            size_t used = 0;
            // The uid column is decimal, unlike the hex columns. stoul throws on text with no
            // digits, and that exception is caught below.
            unsigned long uid = std::stoul(f[7], &used, 10);
            // Trailing characters, or a value wider than 32 bits where unsigned long is 64 bits,
            // drop the row.
            if (used != f[7].size() || uid > 0xFFFFFFFFul)
                continue;
            row.owner = static_cast<uint32_t>(uid);
        } catch (const std::exception&) {
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}

bool TcpTable::findOwner(const std::vector<Row>& rows, const boost::asio::ip::tcp::endpoint& self,
                         const boost::asio::ip::tcp::endpoint& peer, uint32_t& owner) {
    // Both ends are normalized the same way as the parsed rows, so a v4-mapped endpoint from a
    // dual-stack socket still matches.
    boost::asio::ip::tcp::endpoint me(normalize(self.address()), self.port());
    boost::asio::ip::tcp::endpoint other(normalize(peer.address()), peer.port());
    for (const Row& row : rows) {
        if (row.state == kEstablished && row.local == other && row.remote == me) {
            owner = row.owner;
            return true;
        }
    }
    return false;
}

} // namespace yul
