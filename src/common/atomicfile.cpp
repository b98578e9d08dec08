/*
 * Holds the naming rules that both platforms of AtomicFile share: the temporary name built beside
 * the target, its recognition in folder scans, and the refusal of names that cannot be a file.
 */
#include "common/atomicfile.h"

#include <cerrno>

namespace yul {

namespace fs = boost::filesystem;

namespace {

const char kTemporaryMarker[] = ".tmp";
constexpr std::size_t kSuffixLength = 6;

} // namespace

bool AtomicFile::write(const fs::path& file, const std::string& data, Access access) {
    boost::system::error_code ec;
    return write(file, data, ec, access);
}

bool AtomicFile::isTemporaryName(const std::string& fileName) {
    const std::size_t marker = fileName.rfind(kTemporaryMarker);
    // Example: ".doc.tmpAb12Cd" has the marker at 4, and 4 + 4 + 6 equals its length of 14. Both
    // the leading dot and the exact six-character tail are required.
    return !fileName.empty() && fileName[0] == '.' && marker != std::string::npos &&
           fileName.size() == marker + sizeof(kTemporaryMarker) - 1 + kSuffixLength;
}

fs::path AtomicFile::temporaryName(const fs::path& file, const std::string& suffix) {
    return file.parent_path() / ("." + file.filename().string() + kTemporaryMarker + suffix);
}

bool AtomicFile::isFileName(const fs::path& file, boost::system::error_code& ec) {
    const std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") {
        ec = boost::system::error_code(EISDIR, boost::system::generic_category());
        return false;
    }
    return true;
}

} // namespace yul
