#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>

namespace yul {
namespace test {

// Moves the base of the agent data folder to `base` for the life of the object,
// so that agentDataFolder() is base/TandrelDocumentEditor, and restores it
// afterwards. Linux: XDG_DATA_HOME. Windows: the AppData entry of the user's
// shell folders (HKCU\...\Explorer\User Shell Folders), where the shell looks
// up the roaming application-data folder.
class ScopedDataFolder {
public:
    explicit ScopedDataFolder(const boost::filesystem::path& base);
    ~ScopedDataFolder();
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

} // namespace test
} // namespace yul
