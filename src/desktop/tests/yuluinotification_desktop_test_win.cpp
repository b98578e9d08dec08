// The agent's notifications on the Windows desktop: its own resources, the
// real progress dialog 103, message boxes and balloons. The system's COM
// objects the code asks for (the taskbar list, the user-notification object)
// are replaced where the test must see the calls: a class object registered in
// this process comes before the system's.
#include "common/deployment.h"
#include "desktop/progressdialog.h"
#include "desktop/win32notification.h"
#include "desktop/winnotification.h"
#include "desktop/yulstringtable.h"
#include "desktop/yuluinotification.h"
#include "frontend/tests/logcapture.h"
#include "win/ui/application.h"
#include "win/tests/registryscratch.h"
#include "win/ui/dialogwindow.h"
#include "win/ui/tests/messagepump_win.h"

#include <gtest/gtest.h>

#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace yul;
using win::ui::Application;

namespace {

using winuitest::holdForScreenshot;
using winuitest::pumpFor;
using winuitest::pumpUntil;

const wchar_t kCaption[] = L"Tandrel Document Editor";
const CLSID kUserNotificationClass = {0x0010890E, 0x8789, 0x413C, {0xAD, 0xBC, 0x48, 0xF5, 0xB5, 0x11, 0xB3, 0xAF}};

std::string windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], length + 1)));
    return boost::nowide::narrow(text);
}

std::wstring className(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

bool ofThisProcess(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process == GetCurrentProcessId();
}

// This program's visible top-level windows of the dialog class with the
// product's caption (other test programs may show theirs at the same time).
std::vector<HWND> captionedDialogs() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            if (ofThisProcess(window) && IsWindowVisible(window) && className(window) == L"#32770" &&
                windowText(window) == boost::nowide::narrow(kCaption))
                reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

std::vector<std::string> childTexts(HWND window) {
    std::vector<std::string> texts;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(data)->push_back(windowText(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// With TANDREL_SCREENSHOT_DIR set, saves the screen there as name.bmp, so
// that a person can look at what the test showed.
void saveScreenshot(const std::string& name) {
    const char* dir = std::getenv("TANDREL_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    pumpFor(std::chrono::milliseconds(500));
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<char> pixels(rowBytes * static_cast<DWORD>(height));
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
              DIB_RGB_COLORS);
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(std::string(dir) + "/" + name + ".bmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// A COM object of the test: reference counted, answering for one interface.
template <typename Interface> class FakeObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(Interface) || answers(iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    // The test owns the object; the count tells whether the code let go of it.
    std::atomic<ULONG> references{0};

protected:
    virtual bool answers(REFIID) const { return false; }
};

// Makes the object for CoCreateInstance of its class in this process, or
// fails with the given result.
class FakeClass : public FakeObject<IClassFactory> {
public:
    FakeClass(const CLSID& id, IUnknown* object, HRESULT failure = S_OK) : m_object(object), m_failure(failure) {
        CoRegisterClassObject(id, static_cast<IClassFactory*>(this), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &m_cookie);
    }
    ~FakeClass() { CoRevokeClassObject(m_cookie); }
    bool registered() const { return m_cookie != 0; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        ++created;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (FAILED(m_failure)) {
            *out = nullptr;
            return m_failure;
        }
        return m_object->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    std::atomic<int> created{0};

private:
    IUnknown* m_object;
    HRESULT m_failure;
    DWORD m_cookie = 0;
};

// Records what the progress dialog tells its taskbar button.
class FakeTaskbar : public FakeObject<ITaskbarList3> {
public:
    std::vector<std::string> calls;
    HWND window = nullptr;

    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND hwnd, ULONGLONG completed, ULONGLONG total) override {
        window = hwnd;
        calls.push_back("value " + std::to_string(completed) + " of " + std::to_string(total));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND hwnd, TBPFLAG state) override {
        window = hwnd;
        calls.push_back(state == TBPF_INDETERMINATE ? "indeterminate"
                        : state == TBPF_NORMAL      ? "normal"
                                                    : "state " + std::to_string(state));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

protected:
    bool answers(REFIID iid) const override { return iid == IID_ITaskbarList || iid == IID_ITaskbarList2; }
};

// Records each balloon the code asks the user-notification object for.
class FakeUserNotification : public FakeObject<IUserNotification2> {
public:
    std::vector<std::string> calls;
    HICON icon = nullptr;

    HRESULT STDMETHODCALLTYPE SetBalloonInfo(LPCWSTR title, LPCWSTR text, DWORD flags) override {
        calls.push_back("balloon " + boost::nowide::narrow(title) + " | " + boost::nowide::narrow(text) + " | " +
                        std::to_string(flags));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBalloonRetry(DWORD showTime, DWORD interval, UINT retries) override {
        calls.push_back("retry " + std::to_string(showTime) + " " + std::to_string(interval) + " " +
                        std::to_string(retries));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetIconInfo(HICON shown, LPCWSTR tooltip) override {
        icon = shown;
        calls.push_back("icon " + boost::nowide::narrow(tooltip));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(IQueryContinue* query, DWORD poll, IUserNotificationCallback* sink) override {
        calls.push_back(std::string("show ") + (query ? "query " : "") + std::to_string(poll) + (sink ? " sink" : ""));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PlaySound(LPCWSTR) override { return S_OK; }
};

// The raw dialog template 103 among the program's resources.
struct TemplateReader {
    const BYTE* at;
    WORD word() {
        WORD value;
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    DWORD dword() {
        DWORD value;
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    // A text, or "#n" for an ordinal.
    std::string textOrOrdinal() {
        if (reinterpret_cast<const WORD*>(at)[0] == 0xFFFF) {
            word();
            return "#" + std::to_string(word());
        }
        std::wstring text;
        for (WORD c = word(); c; c = word())
            text += static_cast<wchar_t>(c);
        return boost::nowide::narrow(text);
    }
    void alignToDword(const BYTE* base) {
        while ((at - base) % 4)
            ++at;
    }
};

} // namespace

TEST(DesktopResourcesTest, Dialog103IsTheExtendedTemplateOfTheProgressDialog) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(ProgressDialog::kTemplateId), MAKEINTRESOURCEW(5));
    ASSERT_NE(nullptr, found);
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    TemplateReader r{base};
    EXPECT_EQ(1, r.word());       // version
    EXPECT_EQ(0xFFFF, r.word());  // extended template
    r.dword();                    // help id
    EXPECT_EQ(0x00040100u, r.dword());
    EXPECT_EQ(0x80CA0AC8u, r.dword());
    ASSERT_EQ(2, r.word());
    EXPECT_EQ((std::vector<WORD>{0, 0, 235, 63}), (std::vector<WORD>{r.word(), r.word(), r.word(), r.word()}));
    EXPECT_EQ("", r.textOrOrdinal());  // no menu
    EXPECT_EQ("", r.textOrOrdinal());  // the dialog class
    EXPECT_EQ("Tandrel Document Editor", r.textOrOrdinal());
    EXPECT_EQ(8, r.word());
    r.word();  // weight
    r.word();  // italic, character set
    EXPECT_EQ("MS Shell Dlg", r.textOrOrdinal());

    struct Control {
        DWORD exStyle, style;
        std::vector<WORD> box;
        DWORD id;
        std::string windowClass, text;
    };
    std::vector<Control> controls;
    for (int i = 0; i < 2; ++i) {
        r.alignToDword(base);
        Control c;
        r.dword();  // help id
        c.exStyle = r.dword();
        c.style = r.dword();
        c.box = {r.word(), r.word(), r.word(), r.word()};
        c.id = r.dword();
        c.windowClass = r.textOrOrdinal();
        std::transform(c.windowClass.begin(), c.windowClass.end(), c.windowClass.begin(), ::tolower);
        c.text = r.textOrOrdinal();
        const WORD creationData = r.word();
        r.at += creationData;
        controls.push_back(c);
    }
    // The bar: child, visible, bordered. The text: a centred static of its group, transparent.
    EXPECT_EQ(1001u, controls[0].id);
    EXPECT_EQ("msctls_progress32", controls[0].windowClass);
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_BORDER), controls[0].style);
    EXPECT_EQ(0u, controls[0].exStyle);
    EXPECT_EQ((std::vector<WORD>{6, 42, 222, 14}), controls[0].box);
    EXPECT_EQ(1002u, controls[1].id);
    EXPECT_TRUE(controls[1].windowClass == "#130" || controls[1].windowClass == "static") << controls[1].windowClass;
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER), controls[1].style);
    EXPECT_EQ(static_cast<DWORD>(WS_EX_TRANSPARENT), controls[1].exStyle);
    EXPECT_EQ((std::vector<WORD>{6, 7, 222, 30}), controls[1].box);
    EXPECT_EQ(" ", controls[1].text);
}

TEST(DesktopResourcesTest, TheStringTableIconAndManifestAreThePrograms) {
    // Every text id loads from the string table as the code writes it, with the
    // deployment's support address; ids without a text have none there either.
    const YulStringTable loaded = YulStringTable::builtIn();
    const YulStringTable written = YulStringTable::withSupportEmail(Deployment::instance().supportEmail);
    int texts = 0;
    for (int id = YulStringTable::kFirstId; id <= YulStringTable::kLastId; ++id) {
        SCOPED_TRACE(id);
        std::string fromResources, fromCode;
        const uint32_t resourceResult = loaded.load(id, fromResources);
        EXPECT_EQ(written.load(id, fromCode), resourceResult);
        EXPECT_EQ(fromCode, fromResources);
        texts += resourceResult == 0;
    }
    EXPECT_EQ(25, texts);
    const wchar_t* raw = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), 9013, reinterpret_cast<LPWSTR>(&raw), 0);
    EXPECT_EQ(L"Cannot open \"%s\"", std::wstring(raw, static_cast<size_t>(std::max(length, 0))));

    // Icon 101 in the sizes of the notification area and the title bar.
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), IMAGE_ICON, size,
                                                   size, LR_DEFAULTCOLOR));
        ASSERT_NE(nullptr, icon);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(size, bitmap.bmWidth);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }

    // The manifest brings common controls 6, which have the bar's marquee: the
    // library comes from its side-by-side assembly, not from the system folder.
    // (Wine's copy of version 6 still says 5.81 when asked for its version.)
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(nullptr, controls);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(controls, path, MAX_PATH);
    std::string loadedFrom = boost::nowide::narrow(path);
    std::transform(loadedFrom.begin(), loadedFrom.end(), loadedFrom.begin(), ::tolower);
    EXPECT_NE(std::string::npos, loadedFrom.find("microsoft.windows.common-controls_6595b64144ccf1df_6.")) << loadedFrom;
}

// The resources hold the build's support address; a deployment that names
// another one in the registry gets its own in both texts that carry it.
TEST(DesktopResourcesTest, TheDeploymentsSupportAddressReplacesTheBuiltOne) {
    win::test::RegistryScratch registry;
    registry.set(win::RegistryRoot::LocalMachine, Deployment::kSettingsKey, "SupportEmail", "help@customer.example");
    ASSERT_EQ("help@customer.example", Deployment::instance().supportEmail);
    const YulStringTable loaded = YulStringTable::builtIn();
    for (int id : {IDS_TRY_AGAIN, IDS_RESTART_COMPUTER}) {
        SCOPED_TRACE(id);
        std::string text;
        ASSERT_EQ(0u, loaded.load(id, text));
        EXPECT_NE(std::string::npos, text.find("contact help@customer.example.")) << text;
        EXPECT_EQ(std::string::npos, text.find(Deployment::defaults().supportEmail)) << text;
    }
}

TEST(ProgressDialogDesktopTest, PulsesThenShowsTheShareOnTheBarAndTheTaskbarAndOnlyTheAgentClosesIt) {
    Application::instance();
    FakeTaskbar taskbar;
    FakeClass taskbarClass(CLSID_TaskbarList, &taskbar);
    ASSERT_TRUE(taskbarClass.registered());
    YulUiNotification notification;
    // The controller opens the dialog from its own thread.
    std::thread controller([&] {
        notification.openProgress("12/Report.docx", 0, "Report.docx");
        notification.openProgress("12/Report.docx", 0, "Other.docx");
    });
    controller.join();
    ASSERT_TRUE(pumpUntil([] { return captionedDialogs().size() == 1; }));
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(1u, captionedDialogs().size());
    HWND dialog = captionedDialogs().front();
    HWND bar = GetDlgItem(dialog, ProgressDialog::kProgressBarId);
    EXPECT_EQ("\"Report.docx\" is opening", windowText(GetDlgItem(dialog, ProgressDialog::kTextId)));
    EXPECT_TRUE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
    EXPECT_EQ(dialog, GetForegroundWindow());
    // Neither the window menu nor a close request can close it.
    EXPECT_EQ(static_cast<UINT>(-1), GetMenuState(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND));
    SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    SendMessageW(dialog, WM_CLOSE, 0, 0);
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(std::vector<std::string>{"indeterminate"}, taskbar.calls);
    EXPECT_EQ(dialog, taskbar.window);
    saveScreenshot("progress-marquee");

    // 5 GB do not fit the bar's 32-bit range: it counts in steps of about 2.33 bytes.
    std::thread transfer([&] {
        notification.setProgressRange("12/Report.docx", 0, 5000000000LL);
        notification.setProgress("12/Report.docx", 3750000000LL);
        notification.setProgress("unknown", 10);
    });
    transfer.join();
    ASSERT_TRUE(pumpUntil([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) > 0; }));
    EXPECT_EQ(1610612735, SendMessageW(bar, PBM_GETPOS, 0, 0));
    PBRANGE range = {};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(0, range.iLow);
    EXPECT_EQ(2147483647, range.iHigh);
    EXPECT_FALSE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
    EXPECT_EQ((std::vector<std::string>{"indeterminate", "normal", "value 3750000000 of 5000000000"}), taskbar.calls);
    saveScreenshot("progress-range");

    notification.closeProgress("12/Report.docx");
    EXPECT_TRUE(pumpUntil([&] { return !IsWindow(dialog); }));
    // The window gave its taskbar interface back.
    EXPECT_EQ(0u, taskbar.references.load());
}

// Wine has the taskbar list (explorerframe) but shows no progress on its
// taskbar; the interface is still made for each dialog and let go with it.
TEST(ProgressDialogDesktopTest, TheSystemsTaskbarListServesTheDialogUntilItCloses) {
    Application::instance();
    ProgressDialog dialog("\"Report.docx\" is opening");
    ASSERT_NE(nullptr, dialog.window());
    EXPECT_NE(nullptr, dialog.taskbar());
    dialog.show();
    dialog.setPosition(10);  // before a range: the marquee goes on
    EXPECT_TRUE(dialog.window()->marqueeRunning(ProgressDialog::kProgressBarId));
    dialog.setRange(0, 100);
    dialog.setPosition(25);
    EXPECT_FALSE(dialog.window()->marqueeRunning(ProgressDialog::kProgressBarId));
    EXPECT_EQ(25, SendMessageW(static_cast<HWND>(dialog.window()->item(ProgressDialog::kProgressBarId)), PBM_GETPOS,
                               0, 0));
    dialog.close();
    EXPECT_EQ(nullptr, dialog.taskbar());
    EXPECT_EQ(nullptr, dialog.window()->hwnd());
    // Nothing is left to move once it is closed.
    dialog.setRange(0, 10);
    dialog.setPosition(5);
}

namespace {

// Answers message boxes with the product's caption from a helper thread while
// the test thread sits in their modal loops: waits for `count` of them,
// records their texts and icons, and then answers them all.
struct BoxAnswerer {
    struct Box {
        std::vector<std::string> texts;
        HICON icon = nullptr;
    };
    std::vector<Box> boxes;
    std::atomic<bool> done{false};
    std::thread thread;

    // With a name, the screen is saved while the boxes are up.
    explicit BoxAnswerer(size_t count, std::string screenshot = std::string()) {
        thread = std::thread([this, count, screenshot] {
            std::vector<HWND> open;
            for (int i = 0; i < 500 && (open = captionedDialogs()).size() < count; ++i)
                Sleep(20);
            Sleep(200);  // let a box that should not come show itself
            open = captionedDialogs();
            for (HWND box : open) {
                Box seen;
                seen.texts = childTexts(box);
                EnumChildWindows(
                    box,
                    [](HWND child, LPARAM data) -> BOOL {
                        if (HICON icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)))
                            *reinterpret_cast<HICON*>(data) = icon;
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&seen.icon));
                boxes.push_back(seen);
            }
            if (!screenshot.empty())
                saveScreenshot(screenshot);
            for (HWND box : open)
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            done = true;
        });
    }
    ~BoxAnswerer() {
        if (thread.joinable())
            thread.join();
    }
    // Whether one of the boxes showed this text.
    bool shown(const std::string& text) const {
        for (const Box& b : boxes)
            if (std::find(b.texts.begin(), b.texts.end(), text) != b.texts.end())
                return true;
        return false;
    }
};

} // namespace

TEST(AlertBoxDesktopTest, AlertsAreSystemMessageBoxesWithTheComposedTextAndTheIconOfTheirType) {
    Application::instance();
    YulUiNotification notification(YulStringTable::withSupportEmail("help@tandrel.example"));
    struct Case {
        int kind;
        IYulUiNotification::ALERT_TYPE type;
        const wchar_t* icon;
        const char* text;
    } cases[] = {
        {4, IYulUiNotification::ALERT_WARNING, MAKEINTRESOURCEW(32515),  // IDI_WARNING
         "The file \"Report.docx\" is locked by a collaborator."},
        {13, IYulUiNotification::ALERT_INFORMATION, MAKEINTRESOURCEW(32516),  // IDI_INFORMATION
         "Cannot open \"Report.docx\""},
        {14, IYulUiNotification::ALERT_ERROR, MAKEINTRESOURCEW(32513),  // IDI_ERROR
         "Cannot open \"Report.docx\"\n\nPlease try again. If the problem persists, please contact "
         "help@tandrel.example."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        BoxAnswerer answerer(1, c.kind == 14 ? "alert-error" : "");
        std::thread controller([&] {
            notification.showAlert(c.kind, "Report.docx", c.type);
            // A kind without a box shows nothing.
            notification.showAlert(7, "Report.docx", c.type);
        });
        controller.join();
        // The box's own loop runs inside the posted task, in this pump.
        ASSERT_TRUE(pumpUntil([&] { return answerer.done.load() && captionedDialogs().empty(); }));
        answerer.thread.join();
        ASSERT_EQ(1u, answerer.boxes.size());
        EXPECT_TRUE(answerer.shown(c.text));
        EXPECT_EQ(LoadIconW(nullptr, c.icon), answerer.boxes[0].icon);
    }
}

// A page can ask for alerts as fast as it likes: boxes open one above the
// other (each in the loop of the one below), one per text and at most three.
// Once they are answered, the same text can be shown again.
TEST(AlertBoxDesktopTest, NestedBoxesShowEachTextOnceAndAtMostThree) {
    Application::instance();
    LogCapture log("Win32Notification");
    auto ui = std::make_shared<Win32Notification>();
    {
        BoxAnswerer answerer(3);
        for (int i = 0; i < 20; ++i)
            Application::instance().post([ui] { ui->showAlert("The file is locked: Shared.txt", IYulUiNotification::ALERT_WARNING); });
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            Application::instance().post(
                [ui, name] { ui->showAlert(std::string("The file is locked: ") + name, IYulUiNotification::ALERT_WARNING); });
        ASSERT_TRUE(pumpUntil([&] { return answerer.done.load() && ui->openAlerts() == 0; }));
        answerer.thread.join();
        ASSERT_EQ(3u, answerer.boxes.size());
        for (const char* text : {"The file is locked: Shared.txt", "The file is locked: a.txt", "The file is locked: b.txt"})
            EXPECT_TRUE(answerer.shown(text)) << text;
        const auto lines = log.lines();
        EXPECT_EQ(19, std::count(lines.begin(), lines.end(),
                                 "INFO Alert already on screen, not shown again: The file is locked: Shared.txt"));
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "WARN 3 alerts on screen, not shown: The file is locked: c.txt"));
    }
    BoxAnswerer again(1);
    Application::instance().post([ui] { ui->showAlert("The file is locked: Shared.txt", IYulUiNotification::ALERT_WARNING); });
    ASSERT_TRUE(pumpUntil([&] { return again.done.load() && ui->openAlerts() == 0; }));
    again.thread.join();
    EXPECT_TRUE(again.shown("The file is locked: Shared.txt"));
}

TEST(BalloonDesktopTest, TheUserNotificationObjectIsMadeOnceAndShowsEachKindsBalloon) {
    Application::instance();
    LogCapture log("WinNotification");
    FakeUserNotification object;
    {
        FakeClass objectClass(kUserNotificationClass, &object);
        ASSERT_TRUE(objectClass.registered());
        YulUiNotification notification;
        std::thread uploader([&] {
            notification.showNotification(2, "Report.docx");
            notification.showNotification(4, "Report.docx");
            notification.showNotification(3, "Budget & Plan.xlsx");
        });
        uploader.join();
        ASSERT_TRUE(pumpUntil([&] { return object.calls.size() >= 8; }));
        pumpFor(std::chrono::milliseconds(100));
        EXPECT_EQ(1, objectClass.created.load());
        const std::string title = "Tandrel Document Editor";
        EXPECT_EQ((std::vector<std::string>{
                      "icon " + title,
                      "balloon " + title +
                          " | File is saved to Tandrel\n\n\"Report.docx\" has been successfully saved to Tandrel. | 4",
                      "retry 0 250 0", "show 250",
                      "icon " + title,
                      "balloon " + title +
                          " | No network connectivity\n\n\"Budget & Plan.xlsx\" could not be saved to Tandrel because "
                          "you are not connected to the Internet. | 4",
                      "retry 0 250 0", "show 250"}),
                  object.calls);
        EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)), object.icon);
        EXPECT_NE(nullptr, object.icon);
        const auto lines = log.lines();
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "DEBUG Created UserNotification"));
    }
    // Gone with the notifications, on the user-interface thread.
    EXPECT_TRUE(pumpUntil([&] { return object.references.load() == 0; }));
}

// Wine has no user-notification object: the failure is logged, the balloon
// comes from a notification-area icon of our own (wine shows it beside its
// tray), and the object is asked for again at the next balloon.
TEST(BalloonDesktopTest, WithoutTheObjectTheBalloonComesFromTheNotificationAreaAndTheObjectIsAskedForAgain) {
    Application::instance();
    LogCapture log("WinNotification");
    FakeUserNotification object;
    WinNotification balloon;
    {
        FakeUserNotification unused;
        FakeClass missing(kUserNotificationClass, &unused, REGDB_E_CLASSNOTREG);
        balloon.show("Tandrel Document Editor", "File is saved to Tandrel\n\n\"Report.docx\" has been saved.");
        EXPECT_EQ(1, missing.created.load());
    }
    EXPECT_EQ((std::vector<std::string>{"ERROR Failed to create UserNotification COM instance, error:80040154",
                                        "INFO Balloon shown from the notification area"}),
              log.lines());
    // The shell draws the balloon in a tooltip window of its own process.
    const auto shellBalloon = [] {
        HWND found = nullptr;
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                if (!ofThisProcess(window) && IsWindowVisible(window) &&
                    className(window) == TOOLTIPS_CLASSW)
                    *reinterpret_cast<HWND*>(data) = window;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    };
    EXPECT_TRUE(pumpUntil([&] { return shellBalloon() != nullptr; }));
    saveScreenshot("balloon");

    FakeClass objectClass(kUserNotificationClass, &object);
    balloon.show("Tandrel Document Editor", "second");
    EXPECT_EQ(1, objectClass.created.load());
    EXPECT_TRUE(log.contains("DEBUG Created UserNotification"));
    EXPECT_EQ(4u, object.calls.size());
}
