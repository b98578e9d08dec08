/*
 * Exercises the Windows dialog, message box and save-dialog wrappers against real system windows.
 * Dialogs come from the program's resource template and are checked for the thread they live on,
 * the object pointer kept with the system window, their controls, and how close requests, button
 * clicks and unhandled messages are answered. Modal boxes block the test thread, so a helper
 * thread is started first: it waits for the window by its caption, reads or fills it, and posts
 * the answer. The test joins that thread before it checks what the thread saw.
 */
#include "win/ui/application.h"
#include "win/ui/dialogtemplate.h"
#include "win/ui/dialogwindow.h"
#include "win/ui/filedialog.h"
#include "win/ui/messagebox.h"
#include "win/ui/tests/messagepump_win.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace win::ui;

namespace {

using winuitest::holdForScreenshot;
using winuitest::pumpFor;
using winuitest::pumpUntil;

// Dialog 5001 of the test program's resources (winuitest.rc).
constexpr uint16_t kTestDialog = 5001;
// Ids of the label, the push button and the progress bar inside that template.
constexpr int kLabel = 10, kButton = 11, kBar = 12;

// A top-level window of the dialog class with that title, waited for from a
// helper thread while the test thread sits in a modal loop.
HWND waitForDialog(const wchar_t* title) {
    // Polls every 20 ms for at most 500 tries, roughly 10 seconds, and returns null if no visible
    // dialog turns up, so the caller can give up instead of hanging.
    for (int i = 0; i < 500; ++i) {
        // The visibility check skips a box that has been created but is not yet on screen.
        if (HWND found = FindWindowW(L"#32770", title))
            if (IsWindowVisible(found))
                return found;
        Sleep(20);
    }
    return nullptr;
}

// EnumChildWindows callback that appends each child's text, converted to UTF-8, to the vector
// passed in data. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collectText(HWND child, LPARAM data) {
    int length = GetWindowTextLengthW(child);
    // One extra slot holds the NUL that GetWindowTextW writes. The string is then cut to the count
    // actually copied, which can be shorter than the reported length.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(child, &text[0], length + 1)));
    reinterpret_cast<std::vector<std::string>*>(data)->push_back(boost::nowide::narrow(text));
    return TRUE;
}

// Returns the texts of all descendant windows in enumeration order.
std::vector<std::string> childTexts(HWND window) {
    std::vector<std::string> texts;
    EnumChildWindows(window, collectText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const auto& t : texts)
        if (t == text)
            return true;
    return false;
}

} // namespace

// A worker asks for one dialog while the UI thread runs the loop, then posts a task that asks for
// a second one from the UI thread itself. Both WM_INITDIALOG handlers must run on the UI thread,
// and the task ends the loop once it is done.
TEST(DialogTest, DialogsFromResourcesAreCreatedOnTheUiThreadFromAWorkerAndInlineFromItself) {
    Application& app = Application::instance();
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<std::thread::id> initThreads;
    int destroyed = 0;
    // Builds a fresh handler set for each dialog. Both sets record into the same initThreads and
    // destroyed.
    auto handlers = [&] {
        MessageHandlers h;
        h.add(WM_INITDIALOG, [&](BaseWindow* w, MessageParam, MessageData) -> MessageResult {
            initThreads.push_back(std::this_thread::get_id());
            static_cast<DialogWindow*>(w)->setItemText(kLabel, "initialisé");
            return 1;
        });
        h.add(WM_DESTROY, [&](BaseWindow*, MessageParam, MessageData) -> MessageResult {
            ++destroyed;
            return 0;
        });
        return h;
    };

    DialogWindow* fromWorker = nullptr;
    DialogWindow* fromUi = nullptr;
    std::thread worker([&] {
        // This call comes from off the UI thread while app.run() is pumping, so the loop has to
        // carry out the creation.
        fromWorker = createDialog(kTestDialog, nullptr, handlers());
        app.post([&] {
            fromUi = createDialog(kTestDialog, nullptr, handlers());
            app.quit();
        });
    });
    // Returns once the posted task calls quit(), and by then both dialogs exist.
    app.run();
    worker.join();

    ASSERT_NE(nullptr, fromWorker);
    ASSERT_NE(nullptr, fromUi);
    EXPECT_EQ((std::vector<std::thread::id>{ui, ui}), initThreads);
    HWND hwnd = static_cast<HWND>(fromWorker->hwnd());
    // The system window belongs to the thread that ran the loop, not to the worker that asked for
    // it.
    EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(hwnd, nullptr));
    EXPECT_EQ(L"#32770", [&] {
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        return std::wstring(name);
    }());
    EXPECT_EQ(fromWorker, reinterpret_cast<BaseWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
    EXPECT_EQ("initialisé", fromWorker->itemText(kLabel));
    // The button caption and the title come from the resource template, while the label text comes
    // from the WM_INITDIALOG handler.
    EXPECT_EQ("Press", fromWorker->itemText(kButton));
    EXPECT_EQ("Window library test", fromWorker->title());
    // Not shown until the owner shows it.
    EXPECT_FALSE(IsWindowVisible(hwnd));

    fromWorker->destroy();
    fromUi->destroy();
    // Each destroy() has delivered WM_DESTROY to its handler by the time it returns, so both
    // counts are in.
    EXPECT_EQ(2, destroyed);
    EXPECT_FALSE(IsWindow(hwnd));
}

// Only ids present in the program's resources yield a dialog. Id 4999 has none, and
// DialogTemplates::add refuses a new entry, so a lookup afterwards still fails.
TEST(DialogTest, ATemplateIdWithoutAResourceGivesNoDialog) {
    Application::instance();
    EXPECT_EQ(nullptr, createDialog(4999, nullptr, MessageHandlers()));

    // The templates are the program's resources; none can be added at run time.
    DialogTemplate found;
    EXPECT_TRUE(DialogTemplates::find(kTestDialog, found));
    EXPECT_EQ(kTestDialog, found.id);
    EXPECT_FALSE(DialogTemplates::find(4999, found));
    DialogTemplate added;
    added.id = 4999;
    EXPECT_FALSE(DialogTemplates::add(added));
    EXPECT_FALSE(DialogTemplates::find(4999, found));
}

// A handler that answers WM_CLOSE with 1 keeps the dialog open. Button clicks reach the WM_COMMAND
// handler with their control id, and messages with no handler are answered with 0.
TEST(DialogTest, ACloseRequestOnlyReachesTheHandlerButtonsSendCommandsAndUnhandledMessagesYieldZero) {
    Application::instance();
    int closes = 0;
    std::vector<int> commands;
    MessageHandlers h;
    h.add(WM_CLOSE, [&](BaseWindow*, MessageParam, MessageData) -> MessageResult {
        ++closes;
        return 1;
    });
    h.add(WM_COMMAND, [&](BaseWindow*, MessageParam wp, MessageData) -> MessageResult {
        // Only clicks are recorded. Other control notifications are ignored but still answered
        // with 1.
        if (commandNotification(wp) == BN_CLICKED)
            commands.push_back(commandControlId(wp));
        return 1;
    });
    DialogWindow* dialog = createDialog(kTestDialog, nullptr, std::move(h));
    ASSERT_NE(nullptr, dialog);
    dialog->show();
    HWND hwnd = static_cast<HWND>(dialog->hwnd());
    EXPECT_TRUE(IsWindowVisible(hwnd));
    holdForScreenshot();

    // The title bar's close button and Alt+F4 arrive as SC_CLOSE.
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The predicate never holds, so this just pumps messages for 100 ms, letting any queued close
    // take effect before the checks show that none did.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(1, closes);
    EXPECT_TRUE(IsWindowVisible(hwnd));

    // BM_CLICK makes the button send WM_COMMAND with BN_CLICKED to the dialog, so commands is
    // already filled at the check.
    SendMessageW(static_cast<HWND>(dialog->item(kButton)), BM_CLICK, 0, 0);
    EXPECT_EQ(std::vector<int>{kButton}, commands);

    // A dialog leaves an unhandled message to the dialog manager: its own
    // answer is 0, where DefWindowProcW would give the caption's length.
    EXPECT_EQ(0, dialog->send(WM_GETTEXTLENGTH));
    // 19 is the length of the caption "Window library test" that the first test checks.
    EXPECT_EQ(19, DefWindowProcW(hwnd, WM_GETTEXTLENGTH, 0, 0));
    dialog->destroy();
}

// Marquee mode is switched through the PBS_MARQUEE style, and range and position through the
// standard progress messages. Asking a control that is not a progress bar for a marquee changes
// nothing.
TEST(DialogTest, ProgressBarsRunAMarqueeOrShowAPosition) {
    Application::instance();
    DialogWindow* dialog = createDialog(kTestDialog, nullptr, MessageHandlers());
    ASSERT_NE(nullptr, dialog);
    HWND bar = static_cast<HWND>(dialog->item(kBar));

    dialog->setMarquee(kBar, true);
    EXPECT_TRUE(dialog->marqueeRunning(kBar));
    EXPECT_TRUE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
    dialog->setMarquee(kBar, false);
    EXPECT_FALSE(dialog->marqueeRunning(kBar));

    dialog->setProgressRange(kBar, 0, 200);
    dialog->setProgressPosition(kBar, 150);
    // PBM_GETRANGE with FALSE answers the upper limit, so 200 confirms the range of 0 to 200.
    EXPECT_EQ(200, SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    EXPECT_EQ(150, SendMessageW(bar, PBM_GETPOS, 0, 0));

    // Other controls are no progress bars.
    dialog->setMarquee(kButton, true);
    EXPECT_FALSE(dialog->marqueeRunning(kButton));
    dialog->destroy();
}

// For each icon flag, a helper thread waits for the box, records its child texts and the icon its
// static control shows, then posts IDOK. showMessageBox blocks the test thread until that answer
// arrives, and it must return null.
TEST(MessageBoxTest, ShowsTheTextCaptionAndIconOfItsTypeUntilAnswered) {
    Application::instance();
    struct Case {
        uint32_t flags;
        const wchar_t* icon;
    } cases[] = {
        {MB_ICONWARNING, MAKEINTRESOURCEW(32515)},  // IDI_WARNING
        {MB_ICONINFORMATION, MAKEINTRESOURCEW(32516)},  // IDI_INFORMATION
        {MB_ICONERROR, MAKEINTRESOURCEW(32513)},  // IDI_ERROR
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        std::vector<std::string> texts;
        HICON shownIcon = nullptr;
        bool answered = false;
        std::thread answer([&] {
            HWND box = waitForDialog(L"Caption é");
            if (!box)
                return;
            texts = childTexts(box);
            EnumChildWindows(
                box,
                [](HWND child, LPARAM data) -> BOOL {
                    // Only a control that displays an icon answers STM_GETICON with a handle, and
                    // the last such child found wins.
                    if (HICON icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)))
                        *reinterpret_cast<HICON*>(data) = icon;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&shownIcon));
            // The answer is posted rather than sent, so this thread does not wait on the box's
            // loop. answered records whether the post went through.
            answered = PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        // The text carries %s and non-ASCII characters. The contains check below shows they are
        // displayed exactly as written, not expanded.
        EXPECT_EQ(nullptr, showMessageBox(nullptr, "Upload failed: ü %s", "Caption é", c.flags));
        answer.join();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(contains(texts, "Upload failed: ü %s"));
        // System icons loaded with a null instance are shared handles, so an equal handle means
        // the box shows the icon of its type.
        EXPECT_EQ(LoadIconW(nullptr, c.icon), shownIcon);
    }
}

namespace {

// Answers the save dialog once it is on screen from a helper thread: types
// name into its file-name box and accepts, or cancels.
std::thread answerSaveDialog(const std::wstring& name, bool accept, bool* seen) {
    // name is captured by value because callers pass temporaries that are gone before the thread
    // runs. seen must outlive the thread until it is joined.
    return std::thread([name, accept, seen] {
        HWND dialog = waitForDialog(L"Save file");
        *seen = dialog != nullptr;
        if (!dialog)
            return;
        if (accept) {
            // The file-name box is a combo box in newer dialogs, an edit box in older ones.
            const int nameBox = GetDlgItem(dialog, cmb13) ? cmb13 : edt1;
            // CDM_SETCONTROLTEXT fills the box through the common dialog itself, and IDOK then
            // accepts as if Save had been pressed.
            SendMessageW(dialog, CDM_SETCONTROLTEXT, nameBox, reinterpret_cast<LPARAM>(name.c_str()));
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        } else {
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
}

} // namespace

// Accepting a name without an extension yields that name with .zip added. A later cancel returns
// false and keeps the previous name, and a fresh dialog that is cancelled has an empty name.
TEST(SaveFileDialogTest, TheSystemDialogAddsTheDefaultExtensionAndACancelKeepsTheName) {
    Application::instance();
    // The dialog makes the folder it saved in the process's current folder.
    const boost::filesystem::path startFolder = boost::filesystem::current_path();
    // A uniquely named folder under the temp directory keeps runs apart and can be removed whole
    // at the end.
    boost::filesystem::path dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path();
    boost::filesystem::create_directories(dir);
    // The explicit length 18 keeps the embedded NULs: "Zip archive" (11) + NUL + "*.zip" (5) +
    // NUL. The char-pointer constructor would stop at the first NUL.
    const std::string filter("Zip archive\0*.zip\0", 18);

    SaveFileDialog save(nullptr, filter, OFN_OVERWRITEPROMPT);
    save.setDefaultExtension("zip");
    bool seen = false;
    std::thread answer = answerSaveDialog(boost::nowide::widen((dir / "support").string()), true, &seen);
    // Blocks until the helper thread answers. The typed path dir/support comes back with the
    // default extension as dir/support.zip.
    EXPECT_TRUE(save.show());
    answer.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(boost::filesystem::path(dir / "support.zip"), boost::filesystem::path(save.fileName()));

    // Assigning a new thread to answer is allowed only because the earlier thread was joined.
    answer = answerSaveDialog(L"", false, &seen);
    EXPECT_FALSE(save.show());
    answer.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(boost::filesystem::path(dir / "support.zip"), boost::filesystem::path(save.fileName()));

    // This dialog has flags 0 and no default extension, and it is never accepted, so fileName()
    // stays empty.
    SaveFileDialog other(nullptr, filter, 0);
    answer = answerSaveDialog(L"", false, &seen);
    EXPECT_FALSE(other.show());
    answer.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ("", other.fileName());
    // Restores the starting folder before removing dir, which the dialog may have made the current
    // folder.
    boost::filesystem::current_path(startFolder);
    boost::filesystem::remove_all(dir);
}
