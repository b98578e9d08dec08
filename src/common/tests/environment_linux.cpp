/*
 * Sets and removes variables through POSIX setenv and unsetenv, and setenv overwrites an existing
 * value.
 */
#include "common/tests/environment.h"

#include <cstdlib>

namespace yul {
namespace test {

void setEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

} // namespace test
} // namespace yul
