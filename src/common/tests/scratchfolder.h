#pragma once
// Scratch folders and whole-file reads and writes for tests and benchmarks of
// every subsystem, on every platform (file names are UTF-8).

#include <boost/filesystem.hpp>
#include <boost/nowide/fstream.hpp>

#include <iterator>
#include <string>

namespace yul {
namespace test {

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "tandrel-test")
        : m_path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(prefix + "-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const boost::filesystem::path& path() const { return m_path; }

private:
    boost::filesystem::path m_path;
};

inline std::string readFile(const boost::filesystem::path& file)
{
    boost::nowide::ifstream in(file.string().c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const boost::filesystem::path& file, const std::string& content)
{
    boost::nowide::ofstream out(file.string().c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

// Makes a symbolic link at `link` to `target` (a folder link when the target is
// a folder); false when the system made none. Windows refuses them without the
// right privilege, and wine reports success without making one.
inline bool makeSymlink(const boost::filesystem::path& target, const boost::filesystem::path& link)
{
    boost::system::error_code ec;
    if (boost::filesystem::is_directory(target, ec))
        boost::filesystem::create_directory_symlink(target, link, ec);
    else
        boost::filesystem::create_symlink(target, link, ec);
    return !ec && boost::filesystem::is_symlink(link, ec);
}

} // namespace test
} // namespace yul
