#include "win/ui/dialogtemplate.h"

#include <windows.h>

namespace win {
namespace ui {

// The dialogs are resources compiled into the program (a resource script);
// nothing can be added to them while it runs.
bool DialogTemplates::add(const DialogTemplate&) { return false; }

bool DialogTemplates::find(uint16_t id, DialogTemplate& out) {
    if (!FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */))
        return false;
    out = DialogTemplate();
    out.id = id;
    return true;
}

} // namespace ui
} // namespace win
