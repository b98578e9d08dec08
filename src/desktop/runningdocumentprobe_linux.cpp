#include "desktop/runningdocumentprobe.h"

#include "desktop/processtable.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>

#include <sys/stat.h>
#include <unistd.h>

namespace yul {

namespace fs = boost::filesystem;

namespace {

// The process name LibreOffice's office runs under, whatever script started it.
const char kOfficeProcessName[] = "soffice.bin";

} // namespace

RunningDocumentProbe::RunningDocumentProbe(Looks looks)
    : logger_(log4cplus::Logger::getInstance("RunningDocumentProbe")), looks_(looks)
{
}

RunningDocumentProbe::~RunningDocumentProbe() = default;

fs::path RunningDocumentProbe::lockFileFor(const fs::path& document)
{
    return document.parent_path() / (".~lock." + document.filename().string() + "#");
}

RunningDocumentProbe::Look RunningDocumentProbe::lookAtProcesses() const
{
    const uid_t self = ::geteuid();
    const pid_t ownPid = ::getpid();
    Look look;
    const ProcessTable processes = ProcessTable::snapshot();
    for (const auto& p : processes.entries()) {
        if (p.uid != self)
            continue;
        if (!look.officeRunning && p.name == kOfficeProcessName) {
            look.officeRunning = true;
            look.officePid = p.pid;
        }
        // The agent's own short reads and copies are not an application holding the document.
        if (p.pid == ownPid)
            continue;
        ProcessTable::forEachOpenRegularFile(p.pid, [&look](dev_t device, ino_t inode) {
            // Files are told apart by device and inode: one stat per document
            // then answers, whatever link or other name the document goes by.
            look.heldOpen.insert({device, inode});
        });
    }
    return look;
}

const RunningDocumentProbe::Look& RunningDocumentProbe::currentLook(std::unique_ptr<Look>& fresh)
{
    if (look_)
        return *look_;
    fresh.reset(new Look(lookAtProcesses()));
    if (looks_ == Looks::OncePerProbe) {
        look_ = std::move(fresh);
        return *look_;
    }
    return *fresh;
}

bool RunningDocumentProbe::contains(const fs::path& path)
{
    return isOpen(path, nullptr);
}

bool RunningDocumentProbe::containsFile(const fs::path& path, const FileSignature& signature)
{
    const std::pair<dev_t, ino_t> identity(static_cast<dev_t>(signature.device), static_cast<ino_t>(signature.inode));
    return isOpen(path, &identity);
}

bool RunningDocumentProbe::isOpen(const fs::path& path, const std::pair<dev_t, ino_t>* identity)
{
    std::unique_ptr<Look> fresh;
    const Look& look = currentLook(fresh);

    boost::system::error_code ec;
    if (look.officeRunning && fs::exists(lockFileFor(path), ec)) {
        LOG4CPLUS_TRACE_FMT(logger_, "'%s' is open in LibreOffice (process %d)", path.string().c_str(),
                            static_cast<int>(look.officePid));
        return true;
    }
    if (look.heldOpen.empty())
        return false;
    std::pair<dev_t, ino_t> file;
    if (identity) {
        file = *identity;
    } else {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0)
            return false; // a file that is not there is held by nobody
        file = {info.st_dev, info.st_ino};
    }
    if (look.heldOpen.count(file) != 0) {
        LOG4CPLUS_TRACE_FMT(logger_, "'%s' is held open by another process of ours", path.string().c_str());
        return true;
    }
    return false;
}

} // namespace yul
