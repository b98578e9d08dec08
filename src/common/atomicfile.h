#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <sys/types.h>

namespace yul {

// Replaces a whole file so that a reader, a crash or a power loss never sees it
// empty or half written: the data goes to a temporary file in the same folder,
// is flushed to disk, renamed over the target, and the folder is flushed so the
// rename itself survives. A symbolic link at the target is replaced, never
// followed. A writer killed half way leaves only a temporary file beside the
// old value ("." + name + ".tmp" + random suffix), which readers of the target
// never see.
class AtomicFile {
public:
    // `mode` is the new file's permission bits (owner-only by default).
    static bool write(const boost::filesystem::path& file, const std::string& data, boost::system::error_code& ec,
                      mode_t mode = 0600);
    static bool write(const boost::filesystem::path& file, const std::string& data, mode_t mode = 0600);

    // True for names of temporary files this writer creates, so folder scans can skip them.
    static bool isTemporaryName(const std::string& fileName);
};

} // namespace yul
