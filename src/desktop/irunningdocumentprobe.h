#pragma once

#include "desktop/filesignature.h"

#include <boost/filesystem/path.hpp>

namespace yul {

// Tells whether a desktop application still holds a document open.
class IRunningDocumentProbe {
public:
    virtual ~IRunningDocumentProbe() = default;

    virtual bool contains(const boost::filesystem::path& path) = 0;
    // The same for a file whose signature was just read, which spares a
    // probe that tells files by their identity from reading it again.
    virtual bool containsFile(const boost::filesystem::path& path, const FileSignature& /*signature*/)
    {
        return contains(path);
    }
};

} // namespace yul
