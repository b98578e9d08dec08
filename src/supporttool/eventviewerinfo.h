#pragma once

#include "supporttool/idumpedinfo.h"
#include "supporttool/ieventlog.h"

#include <log4cplus/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace yul {

// The event-log collector: lists the product's event-log channels and, on save,
// exports each into the folder "Event Viewer".
class EventViewerInfo : public IDumpedInfo {
public:
    EventViewerInfo();
    explicit EventViewerInfo(std::unique_ptr<IEventLog> eventLog);

    std::string name() const override { return "Event Viewer"; }
    bool collect() override;
    std::string text() const override;
    bool dump(const boost::filesystem::path& folder) override;

    const std::vector<std::string>& channels() const { return m_channels; }

private:
    log4cplus::Logger m_logger;
    std::unique_ptr<IEventLog> m_eventLog;
    bool m_available = false;
    std::vector<std::string> m_channels;
};

} // namespace yul
