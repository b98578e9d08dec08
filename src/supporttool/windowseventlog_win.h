#pragma once

#include "supporttool/ieventlog.h"

#include <log4cplus/logger.h>

namespace yul {

// The Windows event log through the event-log service's API: the channel
// enumeration is opened at construction (EvtOpenChannelEnum, local machine, no
// flags) and may be null when the service or the API is not there; the channels
// are read with EvtNextChannelPath; each is exported whole (query "*") with
// EvtExportLog into an ".evtx" file.
class WindowsEventLog : public IEventLog {
public:
    WindowsEventLog();
    ~WindowsEventLog() override;
    WindowsEventLog(const WindowsEventLog&) = delete;
    WindowsEventLog& operator=(const WindowsEventLog&) = delete;

    // Whether the channel enumeration could be opened.
    bool available() override;
    std::vector<std::string> channels() override;
    bool exportChannel(const std::string& channel, const boost::filesystem::path& file) override;
    std::string exportExtension() const override { return ".evtx"; }

    // The system's error code when the enumeration could not be opened, else 0.
    unsigned long openError() const { return m_openError; }

private:
    log4cplus::Logger m_logger;
    void* m_enumeration = nullptr;
    unsigned long m_openError = 0;
};

} // namespace yul
