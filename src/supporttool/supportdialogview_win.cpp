#include "supportdialog.h"

#include "win/ui/dialogwindow.h"

#include <windows.h>

#include <cstring>

namespace yul {
namespace supportdialogview {

namespace {

// The report is read into a buffer of this many characters, its NUL included.
constexpr int kCopyBufferChars = 2048;

} // namespace

// The dialog, its picture and its texts are resources compiled into the program.
void registerResources() {}

// The resource template says everything; the white comes with WM_CTLCOLORSTATIC.
void applyLook(win::ui::DialogWindow&) {}

win::ui::MessageResult paintStaticWhite(win::ui::MessageParam deviceContext) {
    SetBkMode(reinterpret_cast<HDC>(deviceContext), TRANSPARENT);
    // The stock white brush: a solid 0xFFFFFF brush that is never freed.
    return reinterpret_cast<win::ui::MessageResult>(GetStockObject(WHITE_BRUSH));
}

void copyReport(win::ui::DialogWindow& dialog) {
    HWND window = static_cast<HWND>(dialog.hwnd());
    if (!window)
        return;
    wchar_t text[kCopyBufferChars] = {};
    GetDlgItemTextW(window, SupportDialog::kReportId, text, kCopyBufferChars);
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block)
        return;
    if (void* data = GlobalLock(block)) {
        std::memcpy(data, text, bytes);
        GlobalUnlock(block);
    }
    if (!OpenClipboard(window)) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    // The clipboard owns the block once it took it.
    if (!SetClipboardData(CF_UNICODETEXT, block))
        GlobalFree(block);
    CloseClipboard();
}

} // namespace supportdialogview
} // namespace yul
