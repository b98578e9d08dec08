#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>

namespace yul {

// Replaces a whole file so that a reader, a crash or a power loss never sees it
// empty or half written: the data goes to a temporary file in the same folder,
// is flushed to disk, renamed over the target, and the folder is flushed so the
// rename itself survives. A symbolic link at the target is replaced, never
// followed. A writer killed half way leaves only a temporary file beside the
// old value ("." + name + ".tmp" + random suffix), which readers of the target
// never see.
//
// On Windows a file that is open cannot be renamed over, and opening a file
// while it is being replaced can fail for a moment: the writer retries the
// rename for a while, and readers use read(), which opens the file so that it
// does not stand in the writer's way and waits out such a moment instead of
// taking the value for missing.
class AtomicFile {
public:
    // Who may read the new file besides its owner.
    enum class Access {
        OwnerOnly,  // Linux mode 0600; Windows a DACL of its own for the user and SYSTEM alone
        ReadableByAll // Linux mode 0644; Windows the permissions the folder passes on
    };

    static bool write(const boost::filesystem::path& file, const std::string& data, boost::system::error_code& ec,
                      Access access = Access::OwnerOnly);
    static bool write(const boost::filesystem::path& file, const std::string& data,
                      Access access = Access::OwnerOnly);

    // The whole content of `file`, refused (EFBIG) when it holds more than
    // `maxSize` bytes. A missing file fails with ENOENT.
    static bool read(const boost::filesystem::path& file, std::string& data, boost::system::error_code& ec,
                     std::size_t maxSize);

    // True for names of temporary files this writer creates, so folder scans can skip them.
    static bool isTemporaryName(const std::string& fileName);

    // The temporary name for `file` with the given six-character suffix.
    static boost::filesystem::path temporaryName(const boost::filesystem::path& file, const std::string& suffix);
    // Refuses names that cannot be a file (empty, "." and "..").
    static bool isFileName(const boost::filesystem::path& file, boost::system::error_code& ec);
};

} // namespace yul
