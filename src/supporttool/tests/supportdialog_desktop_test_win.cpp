/*
 * Drives the support dialog through Win32. It checks that the dialog template in the program's
 * resources has the expected header. It checks that the report is shown read-only beside its
 * bitmap on a white static background, and that the first 2047 characters are copied. Saving must
 * go through the common Save file dialog and announce success or failure in a message box, and
 * Exit or window close must end the application loop. Modal windows keep the test thread blocked
 * inside SendMessageW, so helper threads find them by dialog class and title with waitForDialog
 * and answer by posting WM_COMMAND.
 */
#include "supporttool/supportdialog.h"
#include "supporttool/supportreport.h"
#include "supporttestsupport.h"
#include "win/ui/application.h"
#include "win/ui/dialogwindow.h"
#include "win/ui/tests/messagepump_win.h"

#include <gtest/gtest.h>

#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace yul;
using namespace yul::test;

namespace {

using winuitest::holdForScreenshot;
using winuitest::pumpFor;
using winuitest::pumpUntil;

// A report well past 2047 characters, with text that is not ASCII.
std::string longSection() {
    // Sixty lines of about 39 characters give roughly 2340 in all, so the 2047-character copy
    // limit cuts the text short.
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "строка " + std::to_string(i) + " of the collected information\r\n";
    return text + "end";
}

// The first collector writes a folder holding one one-byte file, which is all the save test
// expects in the archive; the second only adds text to the report.
DumpedInfoList fakeCollectors() {
    DumpedInfoList collectors;
    collectors.emplace_back(new FakeCollector("Document Editor", "version:3.9.87 (PerUser) (launched)",
                                              [](const fs::path& folder) {
                                                  fs::create_directory(folder / "Document Editor");
                                                  writeFile(folder / "Document Editor" / "Document Editor.txt", "r");
                                                  return true;
                                              }));
    collectors.emplace_back(new FakeCollector("Windows", longSection()));
    return collectors;
}

// A chooser that always declines, for tests that never save.
bool neverChoose(win::ui::WindowHandle, std::string&) { return false; }

// A visible top-level dialog-class window of this process with that title
// other than `except`, waited for from a helper thread while the test thread
// sits in a modal loop.
HWND waitForDialog(const wchar_t* title, HWND except = nullptr) {
    // Polls up to 500 times, 20 ms apart, for about ten seconds, and returns nullptr if no match
    // appears. #32770 is the window class of standard dialogs and message boxes.
    for (int i = 0; i < 500; ++i) {
        for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", title); found;
             found = FindWindowExW(nullptr, found, L"#32770", title)) {
            DWORD process = 0;
            GetWindowThreadProcessId(found, &process);
            // Windows of other processes and the except window are skipped, so the main dialog,
            // which shares the tool's caption, is not taken for its own message box.
            if (found != except && process == GetCurrentProcessId() && IsWindowVisible(found))
                return found;
        }
        Sleep(20);
    }
    return nullptr;
}

// The dialog-class windows of this process with that title.
std::vector<HWND> ownDialogs(const wchar_t* title) {
    std::vector<HWND> found;
    // Unlike waitForDialog, this returns at once and also counts hidden windows; a null title
    // matches every dialog-class window.
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", title); w; w = FindWindowExW(nullptr, w, L"#32770", title)) {
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId())
            found.push_back(w);
    }
    return found;
}

// What a helper thread learns from a message box: whether one appeared, the text of each child
// control, and the icon a static child reports, if any.
struct Box {
    bool seen = false;
    std::vector<std::string> texts;
    HICON icon = nullptr;
};

// EnumChildWindows callback: it appends each child's text, narrowed to UTF-8, and keeps the last
// icon any child returns for STM_GETICON. Returning TRUE continues the enumeration.
BOOL CALLBACK readChild(HWND child, LPARAM data) {
    auto* box = reinterpret_cast<Box*>(data);
    int length = GetWindowTextLengthW(child);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    // The buffer holds length plus one wide characters, the extra one for the terminator, and is
    // then cut to the count GetWindowTextW actually copied.
    text.resize(static_cast<size_t>(GetWindowTextW(child, &text[0], length + 1)));
    box->texts.push_back(boost::nowide::narrow(text));
    if (HICON icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)))
        box->icon = icon;
    return TRUE;
}

// Reads the tool's message box once it is up (other than the dialog itself)
// and answers it with OK.
std::thread answerMessageBox(HWND dialog, Box& box) {
    // The thread skips the given dialog, so only a separate window with the same caption is read.
    // It posts IDOK rather than sending it, so the helper does not wait on the test thread.
    return std::thread([dialog, &box] {
        HWND found = waitForDialog(L"Tandrel Support Tool", dialog);
        if (!found)
            return;
        box.seen = true;
        EnumChildWindows(found, readChild, reinterpret_cast<LPARAM>(&box));
        PostMessageW(found, WM_COMMAND, IDOK, 0);
    });
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const auto& t : texts)
        if (t == text)
            return true;
    return false;
}

// On Windows the item handle is the control's HWND.
HWND item(SupportDialog& dialog, int id) { return static_cast<HWND>(dialog.window()->item(id)); }

// The dialog-unit point of the dialog in its client's pixels.
POINT pixelOf(HWND dialog, int x, int y) {
    // MapDialogRect scales dialog units by the dialog's font; a zero-size rect turns a single
    // point into client pixels.
    RECT r = {x, y, x, y};
    MapDialogRect(dialog, &r);
    return POINT{r.left, r.top};
}

class SupportDialogTest : public ::testing::Test {
protected:
    void SetUp() override { win::ui::Application::instance(); }
};

} // namespace

TEST_F(SupportDialogTest, TheTemplateIsTheProgramsDialogResource) {
    // Loads dialog resource 101 straight from the executable and checks its extended-template
    // header words; both style fields are compared as whole values.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    ASSERT_NE(found, nullptr);
    const auto* words = static_cast<const WORD*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(words, nullptr);
    // DLGTEMPLATEEX: version 1, signature 0xFFFF, help id, extended style, style, control count, x, y, cx, cy.
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 0xFFFF);
    DWORD exStyle, style;
    // The DWORD fields sit at word offsets 4 and 6 and are copied out with memcpy rather than read
    // through a pointer cast.
    std::memcpy(&exStyle, words + 4, sizeof exStyle);
    std::memcpy(&style, words + 6, sizeof style);
    EXPECT_EQ(exStyle, 0x00040000u);
    EXPECT_EQ(style, 0x80CA0AC8u);
    // Word 8 is the control count, six; words 9 to 12 are the position and size in dialog units.
    EXPECT_EQ(words[8], 6);
    EXPECT_EQ((std::vector<WORD>{words[9], words[10], words[11], words[12]}), (std::vector<WORD>{0, 0, 367, 192}));
    // The bitmap and icon group resources must also be built into the program.
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(103), MAKEINTRESOURCEW(2) /* RT_BITMAP */), nullptr);
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(104), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
}

TEST_F(SupportDialogTest, ShowsTheReportWithItsPictureOnWhiteAndCopiesTheFirst2047Characters) {
    SupportDialog dialog(fakeCollectors, neverChoose);
    ASSERT_TRUE(dialog.create());
    HWND window = static_cast<HWND>(dialog.window()->hwnd());
    const std::string report = buildReport(dialog.collectors());
    // The length is counted in UTF-16 units, the same units the copy limit of 2047 is checked in
    // below.
    ASSERT_GT(boost::nowide::widen(report).size(), 2047u);
    EXPECT_EQ(static_cast<FakeCollector&>(*dialog.collectors()[0]).collected, 1);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(dialog.window()->title(), "Tandrel Support Tool");
    EXPECT_EQ(dialog.window()->itemText(SupportDialog::kReportId), report);
    EXPECT_EQ(dialog.window()->itemText(SupportDialog::kSaveId), "Save");
    EXPECT_EQ(dialog.window()->itemText(SupportDialog::kCopyId), "Copy to clipboard");
    EXPECT_EQ(dialog.window()->itemText(SupportDialog::kExitId), "E&xit");
    EXPECT_TRUE(GetWindowLongW(item(dialog, SupportDialog::kReportId), GWL_STYLE) & ES_READONLY);
    // The picture is bitmap 103 at its own size.
    HBITMAP picture = reinterpret_cast<HBITMAP>(
        SendMessageW(item(dialog, SupportDialog::kPictureId), STM_GETIMAGE, IMAGE_BITMAP, 0));
    ASSERT_NE(picture, nullptr);
    BITMAP bitmap = {};
    ASSERT_TRUE(GetObjectW(picture, sizeof bitmap, &bitmap));
    EXPECT_EQ(bitmap.bmWidth, 156);
    EXPECT_EQ(bitmap.bmHeight, 322);

    // Static controls are painted on a white brush, their text without a background.
    HDC memory = CreateCompatibleDC(nullptr);
    SetBkMode(memory, OPAQUE);
    // WM_CTLCOLORSTATIC is sent directly with a memory DC preset to OPAQUE, so the test sees both
    // the brush returned and the background mode the handler leaves on the DC.
    HBRUSH brush = reinterpret_cast<HBRUSH>(SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(memory),
                                                         reinterpret_cast<LPARAM>(item(dialog, SupportDialog::kReportId))));
    EXPECT_EQ(GetBkMode(memory), TRANSPARENT);
    DeleteDC(memory);
    LOGBRUSH logBrush = {};
    ASSERT_TRUE(brush && GetObjectW(brush, sizeof logBrush, &logBrush));
    EXPECT_EQ(logBrush.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(logBrush.lbColor, RGB(255, 255, 255));
    // On the screen: white in the label's box past its text, the dialog's own
    // colour outside it.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    UpdateWindow(window);
    HDC screen = GetDC(window);
    // Two points in dialog units, turned into client pixels: one inside the label's box past its
    // text, one to its right on the dialog face.
    const POINT inLabel = pixelOf(window, 255, 12), outside = pixelOf(window, 300, 12);
    EXPECT_EQ(GetPixel(screen, inLabel.x, inLabel.y), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(screen, outside.x, outside.y), GetSysColor(COLOR_3DFACE));
    ReleaseDC(window, screen);
    holdForScreenshot();

    // SendMessageW waits until the click has been handled, so the clipboard is already filled when
    // it returns.
    SendMessageW(item(dialog, SupportDialog::kCopyId), BM_CLICK, 0, 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    std::wstring copied;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        copied = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    // On Windows only the first 2047 UTF-16 units reach the clipboard.
    EXPECT_EQ(copied, boost::nowide::widen(report).substr(0, 2047));
    // Closing with WM_CLOSE means the window is gone before the next test.
    dialog.window()->send(WM_CLOSE);
}

TEST_F(SupportDialogTest, SavesThroughTheSaveDialogAndTellsTheOutcome) {
    ScratchFolder folder;
    const fs::path saved = folder.path() / "diagnostics.zip";
    // An older file at the target path makes the Save file dialog ask before replacing it.
    writeFile(saved, "an older file");
    SupportDialog dialog(fakeCollectors, &SupportDialog::chooseArchiveFile);
    ASSERT_TRUE(dialog.create());
    HWND window = static_cast<HWND>(dialog.window()->hwnd());

    // Cancelled: nothing is said.
    std::string fileType;
    // The Save file dialog blocks the click below, so this thread reads the file type box cmb1 and
    // then cancels.
    std::thread cancel([&] {
        HWND save = waitForDialog(L"Save file");
        if (!save)
            return;
        wchar_t text[128] = {};
        GetDlgItemTextW(save, cmb1, text, 128);
        fileType = boost::nowide::narrow(text);
        PostMessageW(save, WM_COMMAND, IDCANCEL, 0);
    });
    SendMessageW(item(dialog, SupportDialog::kSaveId), BM_CLICK, 0, 0);
    cancel.join();
    EXPECT_EQ(fileType, "Zip Archive (*.zip)");
    // Only the main dialog carries the caption afterwards, so no message box came up.
    EXPECT_EQ(ownDialogs(L"Tandrel Support Tool"), std::vector<HWND>{window}) << "no message box after a cancel";

    // A name without extension over an existing file: the dialog adds ".zip",
    // asks before replacing it, and the tool says it saved.
    bool asked = false;
    Box box;
    std::thread answer([&] {
        HWND save = waitForDialog(L"Save file");
        if (!save)
            return;
        const std::wstring name = (folder.path() / "diagnostics").wstring();
        // The name box is cmb13 when the dialog has that control, and edt1 otherwise;
        // CDM_SETCONTROLTEXT fills whichever one exists.
        const int nameBox = GetDlgItem(save, cmb13) ? cmb13 : edt1;
        SendMessageW(save, CDM_SETCONTROLTEXT, nameBox, reinterpret_cast<LPARAM>(name.c_str()));
        PostMessageW(save, WM_COMMAND, IDOK, 0);
        // The overwrite question is a message box owned by the save dialog.
        for (int i = 0; i < 250 && !asked; ++i) {
            Sleep(20);
            for (HWND w : ownDialogs(nullptr)) {
                // Polled every 20 ms for up to 250 tries, a visible dialog-class window owned by
                // the save dialog is taken as the overwrite question and answered Yes.
                if (w != save && GetWindow(w, GW_OWNER) == save && IsWindowVisible(w)) {
                    asked = true;
                    PostMessageW(w, WM_COMMAND, IDYES, 0);
                    break;
                }
            }
        }
        // The tool saves and shows its own message box only after the overwrite answer, so that
        // box is waited for next.
        std::thread told = answerMessageBox(window, box);
        told.join();
    });
    SendMessageW(item(dialog, SupportDialog::kSaveId), BM_CLICK, 0, 0);
    answer.join();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(box.seen);
    EXPECT_TRUE(contains(box.texts, SupportDialog::kSavedText));
    // The success box shows the system information icon; LoadIconW with a null module returns the
    // shared handle, so the two compare equal.
    EXPECT_EQ(box.icon, LoadIconW(nullptr, MAKEINTRESOURCEW(32516) /* IDI_INFORMATION */));
    // Folder entries have size 0 and the one-character file size 1; the older content has been
    // replaced.
    EXPECT_EQ(listArchive(saved), "support_tool\\|utf8|0\nsupport_tool\\Document Editor\\|utf8|0\n"
                                  "support_tool\\Document Editor\\Document Editor.txt|utf8|1\n");
    dialog.window()->send(WM_CLOSE);
}

TEST_F(SupportDialogTest, AFailedSaveShowsTheErrorMessage) {
    ScratchFolder folder;
    const std::string target = (folder.path() / "missing" / "x.zip").string();
    // The chosen path lies inside a folder that was never created, so writing the archive fails.
    SupportDialog dialog(fakeCollectors, [&](win::ui::WindowHandle, std::string& name) {
        name = target;
        return true;
    });
    ASSERT_TRUE(dialog.create());
    Box box;
    // The helper thread starts before the click, because the click blocks in the error message box
    // until the thread answers it.
    std::thread answer = answerMessageBox(static_cast<HWND>(dialog.window()->hwnd()), box);
    SendMessageW(item(dialog, SupportDialog::kSaveId), BM_CLICK, 0, 0);
    answer.join();
    EXPECT_TRUE(box.seen);
    EXPECT_TRUE(contains(box.texts, SupportDialog::kSaveFailedText));
    // The failure box shows the system error icon.
    EXPECT_EQ(box.icon, LoadIconW(nullptr, MAKEINTRESOURCEW(32513) /* IDI_ERROR */));
    dialog.window()->send(WM_CLOSE);
}

TEST_F(SupportDialogTest, ExitAndTheWindowCloseEndTheLoop) {
    struct Case {
        const char* name;
        std::function<void(HWND dialog, HWND exit)> close;
    };
    const Case cases[] = {
        {"Exit button", [](HWND, HWND exit) { SendMessageW(exit, BM_CLICK, 0, 0); }},
        {"window close", [](HWND dialog, HWND) { SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportDialog dialog(fakeCollectors, neverChoose);
        ASSERT_TRUE(dialog.create());
        HWND window = static_cast<HWND>(dialog.window()->hwnd());
        HWND exit = item(dialog, SupportDialog::kExitId);
        // Posted so it runs once run() has started the loop: Exit is pressed with BM_CLICK, and
        // the window is closed with SC_CLOSE.
        win::ui::Application::instance().post([&] { c.close(window, exit); });
        // run returns only when the dialog has asked the loop to end.
        win::ui::Application::instance().run();
        // After run returns, the window has been destroyed and the dialog no longer holds a window
        // or any collectors.
        EXPECT_EQ(dialog.window(), nullptr);
        EXPECT_TRUE(dialog.collectors().empty());
        EXPECT_FALSE(IsWindow(window));
    }
}
