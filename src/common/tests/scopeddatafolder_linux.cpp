#include "common/tests/scopeddatafolder.h"

#include <cstdlib>
#include <string>

namespace yul {
namespace test {

struct ScopedDataFolder::Saved {
    bool had = false;
    std::string value;
};

ScopedDataFolder::ScopedDataFolder(const boost::filesystem::path& base) : m_saved(new Saved) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) {
        m_saved->had = true;
        m_saved->value = old;
    }
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
}

ScopedDataFolder::~ScopedDataFolder() {
    if (m_saved->had)
        ::setenv("XDG_DATA_HOME", m_saved->value.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace test
} // namespace yul
