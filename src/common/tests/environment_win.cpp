#include "common/tests/environment.h"

#include <boost/nowide/convert.hpp>

#include <cstdlib>
#include <windows.h>

namespace yul {
namespace test {

// Both the C runtime's copy (getenv) and the process's own block (children,
// GetEnvironmentVariableW) are changed.
void setEnvironment(const std::string& name, const std::string& value) {
    const std::wstring wideName = boost::nowide::widen(name);
    const std::wstring wideValue = boost::nowide::widen(value);
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    SetEnvironmentVariableW(wideName.c_str(), value.empty() ? nullptr : wideValue.c_str());
}

void unsetEnvironment(const std::string& name) { setEnvironment(name, std::string()); }

} // namespace test
} // namespace yul
