#include "desktop/runningdocumentprobe.h"

#include "desktop/processtable.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

#include <unistd.h>

namespace yul {

namespace fs = boost::filesystem;

namespace {

// The process name LibreOffice's office runs under, whatever script started it.
const char kOfficeProcessName[] = "soffice.bin";

} // namespace

RunningDocumentProbe::RunningDocumentProbe() : logger_(log4cplus::Logger::getInstance("RunningDocumentProbe")) {}

RunningDocumentProbe::~RunningDocumentProbe() = default;

fs::path RunningDocumentProbe::lockFileFor(const fs::path& document)
{
    return document.parent_path() / (".~lock." + document.filename().string() + "#");
}

bool RunningDocumentProbe::contains(const fs::path& path)
{
    const uid_t self = ::geteuid();
    const pid_t ownPid = ::getpid();
    const ProcessTable processes = ProcessTable::snapshot();

    boost::system::error_code ec;
    if (fs::exists(lockFileFor(path), ec)) {
        for (const auto& p : processes.entries())
            if (p.uid == self && p.name == kOfficeProcessName) {
                LOG4CPLUS_TRACE_FMT(logger_, "'%s' is open in LibreOffice (process %d)", path.string().c_str(),
                                    static_cast<int>(p.pid));
                return true;
            }
    }

    const fs::path target = fs::canonical(path, ec);
    if (ec)
        return false; // a file that is not there is held by nobody
    const std::string targetText = target.string();
    for (const auto& p : processes.entries()) {
        // The agent's own short reads and copies are not an application holding the document.
        if (p.uid != self || p.pid == ownPid)
            continue;
        if (ProcessTable::holdsOpen(p.pid, targetText)) {
            LOG4CPLUS_TRACE_FMT(logger_, "'%s' is held open by process %d", path.string().c_str(),
                                static_cast<int>(p.pid));
            return true;
        }
    }
    return false;
}

} // namespace yul
