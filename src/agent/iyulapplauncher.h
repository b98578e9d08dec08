#pragma once

#include <boost/shared_ptr.hpp>

namespace yul {

class YulFile;

// The application launcher's verdict on whether the desktop application really
// opened the document. May be called from the launcher's worker thread or from
// inside its asyncNotify; it only queues the controller's launch completion.
class IYulAppLauncher {
public:
    virtual ~IYulAppLauncher() = default;

    virtual void appLaunched(const boost::shared_ptr<YulFile>& file, bool ok) = 0;
};

} // namespace yul
