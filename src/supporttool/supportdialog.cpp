/*
 * Runs the support tool's dialog. create() registers the template and builds the window with
 * handlers for the init, command, colour and close messages. On WM_INITDIALOG the factory's
 * collectors run and their report fills the edit control. Save asks the chooser for a path and
 * passes those same collectors to saveArchive; Copy and the look go through supportdialogview.
 * Closing clears the collectors, destroys the window and quits the application. The injected
 * factory and chooser let the default constructor use the real collectors and save dialog.
 */
#include "supportdialog.h"

#include "supporttool/supportarchive.h"
#include "supporttool/supportreport.h"
#include "win/ui/application.h"
#include "win/ui/dialogtemplate.h"
#include "win/ui/dialogwindow.h"
#include "win/ui/filedialog.h"
#include "win/ui/messagebox.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

using namespace win::ui;

SupportDialog::SupportDialog() : SupportDialog(&makeCollectors, &SupportDialog::chooseArchiveFile) {}

SupportDialog::SupportDialog(CollectorFactory collectors, FileChooser chooser)
    : m_logger(log4cplus::Logger::getInstance("SupportDialog")),
      m_factory(std::move(collectors)),
      m_chooser(std::move(chooser)) {}

SupportDialog::~SupportDialog() {
    // A window still open is destroyed here; after onClose m_window is null and nothing happens.
    if (m_window)
        m_window->destroy();
}

void SupportDialog::registerTemplate() {
    supportdialogview::registerResources();
    DialogTemplate t;
    t.id = kTemplateId;
    t.caption = kCaption;
    t.width = 367;
    t.height = 192;
    t.minimizeBox = true;
    t.centred = true;
    t.visible = false;
    // The lambda returns a pointer into t.controls that holds only until the next push_back may
    // reallocate, so report is configured before the next control is added.
    auto control = [&t](int id, DialogControl::Kind kind, const std::string& text, int x, int y, int w, int h) {
        DialogControl c;
        c.id = id;
        c.kind = kind;
        c.text = text;
        c.x = x;
        c.y = y;
        c.width = w;
        c.height = h;
        t.controls.push_back(c);
        return &t.controls.back();
    };
    control(kPictureId, DialogControl::Image, kPictureResource, 0, 0, 104, 198);
    control(-1, DialogControl::Static, "Collected information:", 116, 7, 150, 9);
    DialogControl* report = control(kReportId, DialogControl::Edit, "", 116, 18, 244, 143);
    report->multiline = true;
    report->readOnly = true;
    control(kSaveId, DialogControl::Button, "Save", 116, 168, 71, 17);
    control(kCopyId, DialogControl::Button, "Copy to clipboard", 202, 168, 71, 17);
    control(kExitId, DialogControl::Button, "E&xit", 289, 168, 71, 17);
    DialogTemplates::add(t);
}

MessageHandlers SupportDialog::makeHandlers() {
    MessageHandlers handlers;
    // Every handler captures this, so the dialog object must outlive its window.
    handlers.add(WM_INITDIALOG, [this](BaseWindow* window, MessageParam, MessageData) { return onInitDialog(window); });
    handlers.add(WM_COMMAND,
                 [this](BaseWindow* window, MessageParam param, MessageData) { return onCommand(window, param); });
    handlers.add(kCtlColorStaticMessage,
                 [this](BaseWindow*, MessageParam param, MessageData) { return onCtlColorStatic(param); });
    handlers.add(WM_CLOSE, [this](BaseWindow* window, MessageParam, MessageData) { return onClose(window); });
    return handlers;
}

bool SupportDialog::create() {
    registerTemplate();
    m_window = createDialog(kTemplateId, nullptr, makeHandlers());
    if (!m_window) {
        LOG4CPLUS_ERROR(m_logger, "Cannot create the support dialog");
        return false;
    }
    m_window->show();
    return true;
}

MessageResult SupportDialog::onInitDialog(BaseWindow* window) {
    auto* dialog = static_cast<DialogWindow*>(window);
    // The collection runs before the dialog first shows: it appears complete.
    m_collectors = m_factory();
    // The collectors kept in m_collectors are the same ones Save later dumps into the archive.
    collectAll(m_collectors);
    dialog->setItemText(kReportId, buildReport(m_collectors));
    supportdialogview::applyLook(*dialog);
    return 0;
}

MessageResult SupportDialog::onCommand(BaseWindow* window, MessageParam param) {
    switch (commandControlId(param)) {
    case kExitId:
        (void)window;
        // The close runs as its own message, after this click has been handled.
        Application::instance().post([this] {
            if (m_window)
                m_window->send(WM_CLOSE);
        });
        break;
    case kCopyId:
        copyReport();
        break;
    case kSaveId:
        save();
        break;
    default:
        break;
    }
    return 0;
}

MessageResult SupportDialog::onCtlColorStatic(MessageParam deviceContext) {
    return supportdialogview::paintStaticWhite(deviceContext);
}

MessageResult SupportDialog::onClose(BaseWindow* window) {
    // m_window is cleared so that the destructor and later Save or Copy calls leave the destroyed
    // window alone.
    m_collectors.clear();
    if (window == m_window)
        m_window = nullptr;
    window->destroy();
    Application::instance().quit();
    return 0;
}

void SupportDialog::copyReport() {
    if (!m_window)
        return;
    supportdialogview::copyReport(*m_window);
}

bool SupportDialog::chooseArchiveFile(WindowHandle owner, std::string& fileName) {
    // The std::string keeps the embedded nulls; dropping the literal's own terminator leaves the
    // explicit trailing null as the filter's end.
    static const char kFilter[] = "Zip Archive (*.zip)\0*.zip\0";
    SaveFileDialog dialog(owner, std::string(kFilter, sizeof kFilter - 1), OFN_OVERWRITEPROMPT);
    dialog.setDefaultExtension("zip");
    if (!dialog.show())
        return false;
    fileName = dialog.fileName();
    return true;
}

void SupportDialog::save() {
    if (!m_window)
        return;
    std::string fileName;
    if (!m_chooser(m_window->hwnd(), fileName))
        return;
    bool saved = saveArchive(m_collectors, fileName);
    LOG4CPLUS_INFO_FMT(m_logger, "Archive %s: %s", saved ? "saved" : "not saved", fileName.c_str());
    // The outcome is logged with the chosen file name and shown in a message box; details of any
    // failure are only in the log.
    if (m_window)
        showMessageBox(m_window->hwnd(), saved ? kSavedText : kSaveFailedText, kCaption,
                       saved ? MB_ICONINFORMATION : MB_ICONERROR);
}

} // namespace yul
