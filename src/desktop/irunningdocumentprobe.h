#pragma once

#include <boost/filesystem/path.hpp>

namespace yul {

// Tells whether a desktop application still holds a document open.
class IRunningDocumentProbe {
public:
    virtual ~IRunningDocumentProbe() = default;

    virtual bool contains(const boost::filesystem::path& path) = 0;
};

} // namespace yul
