#pragma once

#include "supporttool/idumpedinfo.h"
#include "win/ui/messagehandlers.h"
#include "win/ui/windowtypes.h"

#include <log4cplus/logger.h>

#include <cstdint>
#include <functional>
#include <string>

namespace win {
namespace ui {
class DialogWindow;
}
} // namespace win

namespace yul {

// The support tool's one dialog: on creation it runs the collectors and shows
// their report; Save packs their files into a zip the user places, Copy puts the
// report on the clipboard, Exit and the window's close end the program.
class SupportDialog {
public:
    static constexpr uint16_t kTemplateId = 101;
    static constexpr int kPictureId = 1006;
    static constexpr int kReportId = 1002;
    static constexpr int kSaveId = 1004;
    static constexpr int kCopyId = 1003;
    static constexpr int kExitId = 1001;
    static constexpr const char* kCaption = "Tandrel Support Tool";
    // Windows asks the owner for the colours of a static control (and of a
    // read-only edit control) with this message.
    static constexpr uint32_t kCtlColorStaticMessage = 0x0138;
    static constexpr const char* kPictureResource = "/com/tandrel/supporttool/product.png";
    static constexpr const char* kSavedText = "All data collected and saved successfully";
    static constexpr const char* kSaveFailedText =
        "There are some errors during saving data. Please check that you system rights";

    typedef std::function<DumpedInfoList()> CollectorFactory;
    // Asks the user where to save; false when cancelled.
    typedef std::function<bool(win::ui::WindowHandle owner, std::string& fileName)> FileChooser;

    // The collectors of the tool and the system's save dialog.
    SupportDialog();
    SupportDialog(CollectorFactory collectors, FileChooser chooser);
    ~SupportDialog();
    SupportDialog(const SupportDialog&) = delete;
    SupportDialog& operator=(const SupportDialog&) = delete;

    // Registers the dialog's template (once per process).
    static void registerTemplate();

    // Creates and shows the dialog; false when it could not be created.
    bool create();
    // The dialog window while it exists.
    win::ui::DialogWindow* window() const { return m_window; }
    const DumpedInfoList& collectors() const { return m_collectors; }

    // The save dialog with the zip filter, the overwrite prompt and the default extension.
    static bool chooseArchiveFile(win::ui::WindowHandle owner, std::string& fileName);

private:
    win::ui::MessageHandlers makeHandlers();
    win::ui::MessageResult onInitDialog(win::ui::BaseWindow* window);
    win::ui::MessageResult onCommand(win::ui::BaseWindow* window, win::ui::MessageParam param);
    win::ui::MessageResult onCtlColorStatic(win::ui::MessageParam deviceContext);
    win::ui::MessageResult onClose(win::ui::BaseWindow* window);
    void save();
    void copyReport();

    log4cplus::Logger m_logger;
    CollectorFactory m_factory;
    FileChooser m_chooser;
    DumpedInfoList m_collectors;
    win::ui::DialogWindow* m_window = nullptr;
};

// The parts of the dialog the window library does not model.
// Windows: the dialog, its picture and its texts are resources of the program
// (dialog 101, bitmap 103); the picture, the label and the report are painted
// on white through WM_CTLCOLORSTATIC.
// Linux: the template is registered at start and the picture is a compiled-in
// GResource; GTK is styled white once the dialog exists.
namespace supportdialogview {
// Makes the program's picture known to the toolkit (once per process).
void registerResources();
// White background behind the picture, the label and the report; the label on
// one line; the Exit button's mnemonic.
void applyLook(win::ui::DialogWindow& dialog);
// The answer to WM_CTLCOLORSTATIC for the control's device context: a
// transparent text background and a white brush (Windows); 0 elsewhere.
win::ui::MessageResult paintStaticWhite(win::ui::MessageParam deviceContext);
// Puts the report of control 1002 on the system clipboard.
// Windows: as CF_UNICODETEXT, at most its first 2047 characters (it is read
// into a buffer of 2048). Linux: all of it.
void copyReport(win::ui::DialogWindow& dialog);
} // namespace supportdialogview

} // namespace yul
