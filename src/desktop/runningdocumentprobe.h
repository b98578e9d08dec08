#pragma once

#include "desktop/irunningdocumentprobe.h"

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

namespace yul {

// "Is this document open in an application?" on this desktop. A document is
// open while LibreOffice's lock file lies beside it and a LibreOffice process
// of ours is alive, or while any other process of ours holds the file open.
// A lock file without a living LibreOffice is stale (a crashed or killed
// office leaves it behind) and counts as released. Every call looks afresh.
class RunningDocumentProbe : public IRunningDocumentProbe {
public:
    RunningDocumentProbe();
    ~RunningDocumentProbe() override;

    RunningDocumentProbe(const RunningDocumentProbe&) = delete;
    RunningDocumentProbe& operator=(const RunningDocumentProbe&) = delete;

    bool contains(const boost::filesystem::path& path) override;

    // ".~lock.<file name>#" beside the document.
    static boost::filesystem::path lockFileFor(const boost::filesystem::path& document);

private:
    log4cplus::Logger logger_;
};

} // namespace yul
