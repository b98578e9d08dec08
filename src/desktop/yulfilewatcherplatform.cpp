#include "desktop/yulfilewatcherplatform.h"

#include "desktop/folderchangemonitor.h"
#include "desktop/isknownappextension.h"
#include "desktop/runningdocumentprobe.h"
#include "transfer/yulfiletransportimpl.h"

namespace yul {

std::unique_ptr<IRunningDocumentProbe> YulFileWatcherPlatform::createProbe()
{
    // One cycle asks about every document: one look at the processes serves them all.
    return std::unique_ptr<IRunningDocumentProbe>(new RunningDocumentProbe(RunningDocumentProbe::Looks::OncePerProbe));
}

std::unique_ptr<IFolderChangeMonitor> YulFileWatcherPlatform::createChangeMonitor()
{
    return std::unique_ptr<IFolderChangeMonitor>(new FolderChangeMonitor());
}

bool YulFileWatcherPlatform::isKnownAppExtension(const std::string& extension)
{
    return yul::isKnownAppExtension(extension);
}

bool YulFileWatcherPlatform::readSignature(const boost::filesystem::path& path, FileSignature& signature)
{
    return FileSignature::read(path, signature);
}

bool YulFileWatcherPlatform::readTimeAndSize(const boost::filesystem::path& path, FileSignature& signature)
{
    return FileSignature::readTimeAndSize(path, signature);
}

bool YulFileWatcherPlatform::hashFile(const boost::filesystem::path& path, std::string& hash)
{
    // The transfer's own hash, so the comparison is with the same digest it stored.
    return YulFileTransportImpl::hashFile(path, hash);
}

} // namespace yul
