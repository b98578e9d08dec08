#pragma once

#include <cstdlib>
#include <string>

namespace yul {
namespace test {

// Sets or removes an environment variable of this process (UTF-8). Windows
// knows no empty values: setting one removes the variable there.
void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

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
            setEnvironment(m_name, m_old);
        else
            unsetEnvironment(m_name);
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
    ScopedEnv(const char* name, const std::string& value) : m_saved(name) { setEnvironment(name, value); }

private:
    SavedEnv m_saved;
};

} // namespace test
} // namespace yul
