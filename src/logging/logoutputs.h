#pragma once

#include <boost/filesystem/path.hpp>
#include <log4cplus/appender.h>

#include <string>

namespace yul {

// Where the programs' log lines go, in each system's terms.
class LogOutputs {
public:
    // The relay's system log: on Linux syslog with applicationName as the
    // ident (logName has no meaning there); on Windows the event log logName of
    // the local computer, with applicationName as the event source.
    static log4cplus::SharedAppenderPtr systemLog(const std::string& applicationName, const std::string& logName);

    // Creates a folder that only the user may enter (Linux mode 0700, Windows a
    // DACL of the user and SYSTEM alone); false when it cannot be made.
    static bool createPrivateFolder(const boost::filesystem::path& folder);

    // The name by which the logging library can open `file`. The library opens
    // files by narrow name: on Windows that is the ANSI code page, which cannot
    // spell every profile folder (C:\Users\Иван under a Western code page), so
    // such a path is given by its short (8.3) form, which is always ASCII.
    // Empty when the file cannot be named at all.
    static std::string openableName(const boost::filesystem::path& file);
};

} // namespace yul
