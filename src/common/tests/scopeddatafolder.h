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

// Points the user's desktop folder at `desktop` (which need not exist) for the
// life of the object. Linux: XDG_CONFIG_HOME moves to `scratch` (a folder of the
// test's own), whose user-dirs.dirs names the desktop. Windows: the Desktop
// entry of the user's shell folders; `scratch` is not used.
class ScopedDesktopFolder {
public:
    ScopedDesktopFolder(const boost::filesystem::path& desktop, const boost::filesystem::path& scratch);
    ~ScopedDesktopFolder();
    ScopedDesktopFolder(const ScopedDesktopFolder&) = delete;
    ScopedDesktopFolder& operator=(const ScopedDesktopFolder&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

} // namespace test
} // namespace yul
