#pragma once

#include <cstdint>

namespace yul {
namespace test {

// The owning process of the IPv4 TCP table's listening row of the port
// (GetTcpTable2): -1 without such a row, 0 when the table names no owner.
int listeningRowOwner(uint16_t port);

// Whether this runs under wine (ntdll exports wine_get_version there).
bool underWine();

} // namespace test
} // namespace yul
