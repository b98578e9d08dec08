#pragma once

#include <cstdint>
#include <string>

namespace yul {

// How the agent talks to the user: a progress dialog per key while a document
// opens, balloons for background events and message boxes for failures. Every
// operation may be called from any thread, formats its text on the calling
// thread, hands the work to the user-interface thread and returns at once.
class IYulUiNotification {
public:
    // The icon of a message box; the box has only an OK button.
    enum ALERT_TYPE {
        ALERT_WARNING = 0,
        ALERT_INFORMATION = 1,
        ALERT_ERROR = 2,
    };

    virtual ~IYulUiNotification() = default;

    // A balloon for kinds 2, 3 and 15; name is the document's file name.
    virtual void showNotification(int kind, const std::string& name) = 0;
    // Opens the progress dialog of key unless the key already has one. The
    // integer is not used.
    virtual void openProgress(const std::string& key, int unused, const std::string& name) = 0;
    // Switches the key's dialog from the marquee to a bar over [minimum, maximum].
    virtual void setProgressRange(const std::string& key, int64_t minimum, int64_t maximum) = 0;
    virtual void setProgress(const std::string& key, int64_t position) = 0;
    virtual void closeProgress(const std::string& key) = 0;
    // A message box; text is a full path for kinds 8, 9, 10, 17 and 20 and a
    // file name for the others.
    virtual void showAlert(int kind, const std::string& text, ALERT_TYPE type) = 0;
};

} // namespace yul
