#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace win {
namespace ui {

// One control of a dialog. Positions and sizes are in dialog units (a quarter
// of the average character width, an eighth of the character height).
struct DialogControl {
    enum Kind { Static, Button, ProgressBar, Edit, Image };

    int id = 0;
    Kind kind = Static;
    std::string text;  // label, button text, initial edit text, or the image's resource path
    int x = 0, y = 0, width = 0, height = 0;
    bool centred = false;        // Static: centred text
    bool multiline = false;      // Edit: several lines with scroll bars
    bool readOnly = false;       // Edit
    bool defaultButton = false;  // Button: activated by Enter
};

// What a dialog is made of, looked up by template id when a dialog is created.
struct DialogTemplate {
    uint16_t id = 0;
    std::string caption;
    int width = 0, height = 0;  // dialog units
    bool decorated = true;      // title bar with the window menu, and a frame
    bool closable = true;       // the window manager offers a close button
    bool minimizeBox = false;   // the title bar offers to minimise the dialog
    bool maximizeBox = false;   // the title bar offers to maximise it (the frame is never resizable)
    bool keepAbove = false;
    bool centred = true;
    bool visible = false;  // shown at creation; otherwise the owner shows it
    std::vector<DialogControl> controls;
};

// The dialog templates of the program. On Linux a program registers its
// templates once at start (the Windows resources' counterpart); any thread may
// look them up. On Windows the templates are the program's dialog resources,
// compiled into it: add registers nothing, and find tells whether the program
// has a dialog resource with that id.
class DialogTemplates {
public:
    // False when the id is already registered; the first one is kept. Always
    // false on Windows, where a template cannot be added at run time.
    static bool add(const DialogTemplate& dialogTemplate);
    // On Windows out gets only the id.
    static bool find(uint16_t id, DialogTemplate& out);

    // Dialog units to pixels for the dialog font (8-point at 96 dpi).
    static int horizontalPixels(int dialogUnits) { return dialogUnits * 3 / 2; }
    static int verticalPixels(int dialogUnits) { return dialogUnits * 13 / 8; }
};

} // namespace ui
} // namespace win
