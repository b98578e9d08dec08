#pragma once

#include <string>

namespace yul {
namespace test {

// Runs a shell command and returns what it printed.
std::string commandOutput(const std::string& command);

} // namespace test
} // namespace yul
