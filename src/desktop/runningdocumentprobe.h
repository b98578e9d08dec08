#pragma once

#include "desktop/irunningdocumentprobe.h"

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <set>
#include <utility>

namespace yul {

// "Is this document open in an application?" on this desktop. A document is
// open while LibreOffice's lock file lies beside it and a LibreOffice process
// of ours is alive, or while any other process of ours holds the file open.
// A lock file without a living LibreOffice is stale (a crashed or killed
// office leaves it behind) and counts as released.
class RunningDocumentProbe : public IRunningDocumentProbe {
public:
    enum class Looks {
        // Every call looks at the processes afresh: the launcher asks the same
        // probe again and again while an application starts.
        EveryCall,
        // The processes and the files they hold are read once, at the first
        // call: the watcher asks about every document in one cycle, and reading
        // /proc for each of thousands of documents would take seconds.
        OncePerProbe,
    };

    explicit RunningDocumentProbe(Looks looks = Looks::EveryCall);
    ~RunningDocumentProbe() override;

    RunningDocumentProbe(const RunningDocumentProbe&) = delete;
    RunningDocumentProbe& operator=(const RunningDocumentProbe&) = delete;

    bool contains(const boost::filesystem::path& path) override;
    bool containsFile(const boost::filesystem::path& path, const FileSignature& signature) override;

    // ".~lock.<file name>#" beside the document.
    static boost::filesystem::path lockFileFor(const boost::filesystem::path& document);

private:
    // What one look at the processes found.
    struct Look {
        bool officeRunning = false;
        pid_t officePid = 0;
        std::set<std::pair<dev_t, ino_t>> heldOpen; // files other processes of ours hold open
    };
    Look lookAtProcesses() const;
    const Look& currentLook(std::unique_ptr<Look>& fresh);
    // `identity` is the file's device and inode when already known.
    bool isOpen(const boost::filesystem::path& path, const std::pair<dev_t, ino_t>* identity);

    log4cplus::Logger logger_;
    const Looks looks_;
    std::unique_ptr<Look> look_; // the kept look (OncePerProbe)
};

} // namespace yul
