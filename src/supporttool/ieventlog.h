#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace yul {

// The system's event logs as the event-log collector sees them: a set of named
// channels, each of which can be exported whole into a file.
class IEventLog {
public:
    virtual ~IEventLog() = default;
    // Whether the system keeps event logs at all.
    virtual bool available() = 0;
    // The channel names, in enumeration order.
    virtual std::vector<std::string> channels() = 0;
    // Writes the channel's entries into `file`; false on any failure.
    virtual bool exportChannel(const std::string& channel, const boost::filesystem::path& file) = 0;
    // The file name extension of an exported channel (with its dot).
    virtual std::string exportExtension() const = 0;
};

// The event logs of this system.
std::unique_ptr<IEventLog> systemEventLog();

} // namespace yul
