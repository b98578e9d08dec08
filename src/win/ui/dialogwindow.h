#pragma once

#include "win/ui/basewindow.h"

#include <cstdint>
#include <memory>
#include <string>

namespace win {
namespace ui {

// A modeless dialog built from its template: on Windows a dialog resource of
// the program (CreateDialogParamW), on Linux a registered DialogTemplate. WM_INITDIALOG is
// delivered once its controls exist, before it is shown; a request to close it
// from the window manager becomes WM_CLOSE and never closes it by itself;
// button clicks become WM_COMMAND with the button's id and BN_CLICKED.
// Every operation runs on the user-interface thread.
class DialogWindow : public BaseWindow {
public:
    DialogWindow(uint16_t templateId, WindowHandle parent);
    ~DialogWindow() override;

    bool create() override;
    // Unhandled messages yield 0: the dialog does its default work.
    MessageResult defaultProc(WindowHandle hwnd, uint32_t message, MessageParam wParam, MessageData lParam) override;

    uint16_t templateId() const { return m_templateId; }

    void show();
    void hide();
    void bringToFront();
    // Takes away the window manager's close button.
    void removeCloseCommand();

    // The control's system widget, or null.
    WindowHandle item(int controlId) const;
    bool setItemText(int controlId, const std::string& text);
    std::string itemText(int controlId) const;
    void enableItem(int controlId, bool enabled);

    // Progress-bar controls: the endless marquee, or a position within a range.
    void setMarquee(int controlId, bool on);
    bool marqueeRunning(int controlId) const;
    void setProgressRange(int controlId, int32_t minimum, int32_t maximum);
    void setProgressPosition(int controlId, int32_t position);

    struct Native;

protected:
    void destroyHandle() override;

private:
    uint16_t m_templateId;
    std::unique_ptr<Native> m_native;
};

} // namespace ui
} // namespace win
