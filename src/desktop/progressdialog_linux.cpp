#include "desktop/progressdialog.h"

#include "desktop/yulstringtable.h"
#include "win/ui/dialogtemplate.h"

#include <mutex>

namespace yul {

using namespace win::ui;

void ProgressDialog::registerTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        DialogTemplate t;
        t.id = kTemplateId;
        t.caption = kProductDisplayName;
        t.width = 235;
        t.height = 63;
        // A normal window with a title bar, its menu and a minimise box: the
        // user can move it aside or minimise it, and the application being
        // opened comes up above it.
        t.decorated = true;
        t.closable = false;
        t.minimizeBox = true;
        t.centred = true;
        t.visible = false;
        DialogControl bar;
        bar.id = kProgressBarId;
        bar.kind = DialogControl::ProgressBar;
        bar.x = 6, bar.y = 42, bar.width = 222, bar.height = 14;
        DialogControl text;
        text.id = kTextId;
        text.kind = DialogControl::Static;
        text.text = " ";
        text.centred = true;
        text.x = 6, text.y = 7, text.width = 222, text.height = 30;
        t.controls = {bar, text};
        DialogTemplates::add(t);
    });
}

// No taskbar progress here: the window never has a taskbar interface.
void ProgressDialog::setTaskbarState(TaskbarState) {}

void ProgressDialog::setTaskbarValue(int64_t, int64_t) {}

} // namespace yul
