#pragma once

namespace yul {

// The controller's user-notification object (progress dialogs, balloons, message
// boxes). Only the type is declared for now; its operations are added together
// with the desktop notification code.
class IYulUiNotification {
public:
    virtual ~IYulUiNotification() = default;
};

} // namespace yul
