#include "logging/logoutputs.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/syslogappender.h>

namespace yul {

log4cplus::SharedAppenderPtr LogOutputs::systemLog(const std::string& applicationName, const std::string&) {
    return log4cplus::SharedAppenderPtr(new log4cplus::SysLogAppender(applicationName));
}

bool LogOutputs::createPrivateFolder(const boost::filesystem::path& folder) {
    boost::system::error_code ec;
    if (!boost::filesystem::create_directory(folder, ec))
        return false;
    boost::filesystem::permissions(folder, boost::filesystem::owner_all, ec);
    return !ec;
}

std::string LogOutputs::openableName(const boost::filesystem::path& file) { return file.string(); }

} // namespace yul
