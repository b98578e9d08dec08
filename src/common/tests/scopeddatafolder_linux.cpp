/*
 * Linux versions of the scoped folder moves. Each one points an XDG variable at a folder of the
 * test's own, and a SavedEnv inside Saved puts the old value back when the object goes.
 */
#include "common/tests/scopeddatafolder.h"
#include "common/tests/environment.h"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/fstream.hpp>

#include <cstdlib>
#include <string>

namespace yul {
namespace test {

struct ScopedDataFolder::Saved {
    // It is built before the constructor body calls setenv, so it captures the value from before
    // the change.
    SavedEnv dataHome{"XDG_DATA_HOME"};
};

ScopedDataFolder::ScopedDataFolder(const boost::filesystem::path& base) : m_saved(new Saved) {
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
}

ScopedDataFolder::~ScopedDataFolder() = default;

struct ScopedDesktopFolder::Saved {
    SavedEnv configHome{"XDG_CONFIG_HOME"};
};

ScopedDesktopFolder::ScopedDesktopFolder(const boost::filesystem::path& desktop, const boost::filesystem::path& scratch)
    : m_saved(new Saved) {
    boost::filesystem::create_directories(scratch);
    // This one line is all the file holds, so the desktop is the only user folder it names.
    boost::nowide::ofstream((scratch / "user-dirs.dirs").string().c_str())
        << "XDG_DESKTOP_DIR=\"" << desktop.string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
}

ScopedDesktopFolder::~ScopedDesktopFolder() = default;

} // namespace test
} // namespace yul
