#pragma once

#include <string>

namespace yul {
namespace test {

// Sets or removes an environment variable of this process (UTF-8). Windows
// knows no empty values: setting one removes the variable there.
void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

} // namespace test
} // namespace yul
