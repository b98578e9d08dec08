/*
 * Builds a modeless dialog from a dialog resource on Windows and works its controls by id.
 * create() calls CreateDialogParamW with the shared window procedure and passes the object as the
 * creation parameter, then copies the template's caption into the title. Every other method acts
 * on the system window only while hwnd() is set, so before create() or after destruction it does
 * nothing or returns an empty value. Controls are found through item(). The progress-bar methods
 * also check the control's class, so a wrong id or a control of another kind is ignored.
 */
#include "win/ui/dialogwindow.h"

#include "win/ui/windowprocedure_win.h"

#include <boost/nowide/convert.hpp>
#include <commctrl.h>
#include <log4cplus/loggingmacros.h>

#include <string>

namespace win {
namespace ui {

namespace {

// The marquee moves one step per this many milliseconds.
constexpr WPARAM kMarqueeIntervalMs = 30;

// False for a null handle or for any control whose class is not the progress bar class. The
// compare ignores case, and a class name longer than the 64-character buffer is truncated and so
// cannot match.
bool isProgressBar(HWND control) {
    wchar_t name[64] = {};
    return control && GetClassNameW(control, name, 64) > 0 && lstrcmpiW(name, PROGRESS_CLASSW) == 0;
}

} // namespace

// Everything a dialog has lives in its system window.
struct DialogWindow::Native {};

DialogWindow::DialogWindow(uint16_t templateId, WindowHandle parent)
    : BaseWindow(parent), m_templateId(templateId) {
    m_logger = log4cplus::Logger::getInstance("DialogWindow");
}

DialogWindow::~DialogWindow() { destroyWindow(); }

bool DialogWindow::create() {
    // The window procedure records the handle when WM_INITDIALOG arrives.
    HWND hwnd = CreateDialogParamW(WindowProcedure::module(), MAKEINTRESOURCEW(m_templateId),
                                   static_cast<HWND>(parent()), reinterpret_cast<DLGPROC>(WindowProcedure::procedure),
                                   reinterpret_cast<LPARAM>(this));
    // On failure hwnd() stays unset, so the other methods keep treating the dialog as absent.
    if (!hwnd) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create dialog %u (error %lu)", static_cast<unsigned>(m_templateId),
                            GetLastError());
        return false;
    }
    // Reads the caption back so that title() reports it. length + 1 leaves room for the NUL that
    // GetWindowTextW writes, and the resize keeps only the characters actually copied. For
    // example, a 20-character caption gets a 21-element buffer that is resized to 20.
    int length = GetWindowTextLengthW(hwnd);
    std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
    caption.resize(static_cast<size_t>(GetWindowTextW(hwnd, &caption[0], length + 1)));
    setTitle(boost::nowide::narrow(caption));
    return true;
}

// Only the system window is destroyed here; the object itself is not freed.
void DialogWindow::destroyHandle() { DestroyWindow(static_cast<HWND>(hwnd())); }

void DialogWindow::show() {
    if (hwnd())
        ShowWindow(static_cast<HWND>(hwnd()), SW_SHOW);
}

void DialogWindow::hide() {
    if (hwnd())
        ShowWindow(static_cast<HWND>(hwnd()), SW_HIDE);
}

// BringWindowToTop raises the window in the z-order. SetForegroundWindow also asks for activation,
// which the system may refuse when the process is not in the foreground.
void DialogWindow::bringToFront() {
    if (!hwnd())
        return;
    HWND window = static_cast<HWND>(hwnd());
    BringWindowToTop(window);
    SetForegroundWindow(window);
}

// The menu handle comes from GetSystemMenu with FALSE, which is the window's own copy, so deleting
// Close affects only this dialog.
void DialogWindow::removeCloseCommand() {
    if (!hwnd())
        return;
    HWND window = static_cast<HWND>(hwnd());
    if (HMENU menu = GetSystemMenu(window, FALSE)) {
        DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND);
        // The title bar's close button follows the window menu.
        DrawMenuBar(window);
    }
}

// Null before create(), after destruction, or when no control has the id.
WindowHandle DialogWindow::item(int controlId) const {
    return hwnd() ? GetDlgItem(static_cast<HWND>(hwnd()), controlId) : nullptr;
}

// The UTF-8 text is widened before it is set. Returns false when the control is missing or
// SetWindowTextW fails.
bool DialogWindow::setItemText(int controlId, const std::string& text) {
    HWND control = static_cast<HWND>(item(controlId));
    return control && SetWindowTextW(control, boost::nowide::widen(text).c_str());
}

// Reads the text the same way as the caption in create() and returns it as UTF-8. A missing
// control gives an empty string, just as an empty control does.
std::string DialogWindow::itemText(int controlId) const {
    HWND control = static_cast<HWND>(item(controlId));
    if (!control)
        return std::string();
    int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, &text[0], length + 1)));
    return boost::nowide::narrow(text);
}

void DialogWindow::enableItem(int controlId, bool enabled) {
    if (HWND control = static_cast<HWND>(item(controlId)))
        EnableWindow(control, enabled);
}

// Returns early for a missing or non-progress control, or when the state already matches on, so a
// repeated call does not restart the animation. Turning on sets the style before PBM_SETMARQUEE
// starts the timer. Turning off stops the timer before the style is removed.
void DialogWindow::setMarquee(int controlId, bool on) {
    HWND bar = static_cast<HWND>(item(controlId));
    if (!isProgressBar(bar) || marqueeRunning(controlId) == on)
        return;
    // The bar animates only while it has the marquee style; without it the
    // bar shows its position again.
    LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
    if (on) {
        SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(bar, PBM_SETMARQUEE, TRUE, kMarqueeIntervalMs);
    } else {
        SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
        SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    }
}

// The PBS_MARQUEE style bit is the state, because setMarquee sets and clears it together with the
// animation.
bool DialogWindow::marqueeRunning(int controlId) const {
    HWND bar = static_cast<HWND>(item(controlId));
    return isProgressBar(bar) && (GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
}

// PBM_SETRANGE32 carries full 32-bit bounds in the two message parameters. Calls that name
// something other than a progress bar are ignored.
void DialogWindow::setProgressRange(int controlId, int32_t minimum, int32_t maximum) {
    HWND bar = static_cast<HWND>(item(controlId));
    if (isProgressBar(bar))
        SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(minimum), static_cast<LPARAM>(maximum));
}

// The position is visible only while the marquee style is off.
void DialogWindow::setProgressPosition(int controlId, int32_t position) {
    HWND bar = static_cast<HWND>(item(controlId));
    if (isProgressBar(bar))
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

} // namespace ui
} // namespace win
