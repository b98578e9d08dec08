#pragma once
// Scratch folders, environment changes and whole-file reads and writes for
// tests and benchmarks of every subsystem.

#include "common/tests/scratchfolder.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace yul {
namespace test {

// Restores an environment variable at the end of the object's life to what it
// was at its start: the old value, or no variable.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
    }
    ~SavedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// Sets an environment variable for the life of the object, then restores or
// unsets it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_saved(name) { ::setenv(name, value.c_str(), 1); }

private:
    SavedEnv m_saved;
};

} // namespace test
} // namespace yul
