#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace yul {

// One source of diagnostics in the support tool: it gathers its findings once,
// shows a short section in the dialog and writes its files into the archive's
// working folder on every save.
class IDumpedInfo {
public:
    virtual ~IDumpedInfo() = default;

    // The section's title.
    virtual std::string name() const = 0;
    // Gathers the information; the result is informational only.
    virtual bool collect() = 0;
    // The section shown in the dialog (CR LF line breaks).
    virtual std::string text() const = 0;
    // Writes the collector's files into the folder.
    virtual bool dump(const boost::filesystem::path& folder) = 0;
};

typedef std::vector<std::unique_ptr<IDumpedInfo>> DumpedInfoList;

} // namespace yul
