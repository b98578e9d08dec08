#include "logging/logoutputs.h"

#include <log4cplus/syslogappender.h>

namespace yul {

log4cplus::SharedAppenderPtr LogOutputs::systemLog(const std::string& applicationName, const std::string&) {
    return log4cplus::SharedAppenderPtr(new log4cplus::SysLogAppender(applicationName));
}

std::string LogOutputs::openableName(const boost::filesystem::path& file) { return file.string(); }

} // namespace yul
