#pragma once

namespace yul {

// The product version, reported in the front-end handshake, the start-up log
// line, the usage report and error reports.
constexpr const char* kProductVersion = "3.9.87";

} // namespace yul
