// The library's window headers come before windows.h, whose macros would
// rename the message constants they declare.
#include "desktop/winnotification.h"

#include "desktop/yulstringtable.h"
#include "win/ui/application.h"
#include "win/ui/messagewindow.h"

#include <boost/nowide/convert.hpp>
#include <log4cplus/loggingmacros.h>

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cwchar>

namespace yul {

namespace {

// The shell's user-notification object.
const CLSID kUserNotificationClass = {0x0010890E, 0x8789, 0x413C, {0xAD, 0xBC, 0x48, 0xF5, 0xB5, 0x11, 0xB3, 0xAF}};
// The program's icon among its resources.
constexpr WORD kIconId = 101;
// Show time 0: as long as the system shows balloons.
constexpr DWORD kShowTime = 0;
constexpr DWORD kRetryIntervalMs = 250;
constexpr UINT kRetryCount = 0;
// How often Show looks whether to go on.
constexpr DWORD kPollIntervalMs = 250;

// Copies text into a fixed field of the shell's structure, cut to fit.
template <size_t N> void copyField(wchar_t (&field)[N], const std::wstring& text) {
    const size_t length = std::min(text.size(), N - 1);
    std::wmemcpy(field, text.data(), length);
    field[length] = L'\0';
}

// A balloon from a notification-area icon of our own, where the system has no
// user-notification object. The icon goes when the shell says that the
// balloon has ended, or after kIconLifetimeMs at the latest, since some shells
// (wine's) never say so.
class TrayBalloon {
public:
    TrayBalloon() : m_logger(log4cplus::Logger::getInstance("TrayBalloon")) {}
    ~TrayBalloon() {
        removeIcon();
        if (m_window)
            m_window->destroy();
    }
    TrayBalloon(const TrayBalloon&) = delete;
    TrayBalloon& operator=(const TrayBalloon&) = delete;

    bool show(HICON icon, const std::wstring& tooltip, const std::wstring& title, const std::wstring& text) {
        if (!m_window && !createWindow())
            return false;
        NOTIFYICONDATAW data = iconData();
        data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_MESSAGE;
        data.uCallbackMessage = kCallbackMessage;
        data.hIcon = icon;
        copyField(data.szTip, tooltip);
        copyField(data.szInfoTitle, title);
        copyField(data.szInfo, text);
        data.dwInfoFlags = NIIF_USER;
        // A shell that restarted has forgotten the icon: add it again.
        bool shown = m_added && Shell_NotifyIconW(NIM_MODIFY, &data);
        if (!shown)
            shown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
        if (!shown) {
            LOG4CPLUS_ERROR(m_logger, "The notification area did not take the balloon's icon");
            return false;
        }
        m_added = true;
        SetTimer(hwnd(), kRemoveTimer, kIconLifetimeMs, nullptr);
        return true;
    }

private:
    static constexpr UINT kCallbackMessage = WM_APP + 2;
    static constexpr UINT_PTR kRemoveTimer = 1;
    static constexpr UINT kIconLifetimeMs = 15000;

    HWND hwnd() const { return static_cast<HWND>(m_window->hwnd()); }

    NOTIFYICONDATAW iconData() const {
        NOTIFYICONDATAW data = {};
        data.cbSize = sizeof data;
        data.hWnd = hwnd();
        data.uID = 1;
        return data;
    }

    bool createWindow() {
        win::ui::MessageHandlers handlers;
        handlers.add(kCallbackMessage, [this](win::ui::BaseWindow*, win::ui::MessageParam,
                                              win::ui::MessageData event) -> win::ui::MessageResult {
            switch (LOWORD(event)) {
            case NIN_BALLOONTIMEOUT:
            case NIN_BALLOONUSERCLICK:
            case NIN_BALLOONHIDE:
                removeIcon();
                break;
            default:
                break;
            }
            return 0;
        });
        handlers.add(WM_TIMER, [this](win::ui::BaseWindow*, win::ui::MessageParam timer,
                                      win::ui::MessageData) -> win::ui::MessageResult {
            if (timer == kRemoveTimer)
                removeIcon();
            return 0;
        });
        m_window = win::ui::createMessageWindow(std::move(handlers));
        return m_window != nullptr;
    }

    void removeIcon() {
        if (!m_added)
            return;
        KillTimer(hwnd(), kRemoveTimer);
        NOTIFYICONDATAW data = iconData();
        Shell_NotifyIconW(NIM_DELETE, &data);
        m_added = false;
    }

    log4cplus::Logger m_logger;
    win::ui::MessageWindow* m_window = nullptr;
    bool m_added = false;
};

} // namespace

struct WinNotification::Native {
    IUserNotification2* notification = nullptr;
    std::unique_ptr<TrayBalloon> tray;
};

WinNotification::WinNotification()
    : m_logger(log4cplus::Logger::getInstance("WinNotification")), m_native(std::make_unique<Native>()) {}

WinNotification::~WinNotification() {
    if (m_native->notification)
        m_native->notification->Release();
}

void WinNotification::show(const std::string& title, const std::string& text) {
    const std::wstring wideTitle = boost::nowide::widen(title);
    const std::wstring wideText = boost::nowide::widen(text);
    const std::wstring tooltip = boost::nowide::widen(kProductDisplayName);
    // A shared icon of the program: the system frees it with the program.
    const HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId));

    if (!m_native->notification) {
        void* created = nullptr;
        const HRESULT result =
            CoCreateInstance(kUserNotificationClass, nullptr, CLSCTX_ALL, __uuidof(IUserNotification2), &created);
        if (FAILED(result) || !created) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Failed to create UserNotification COM instance, error:%08x",
                                static_cast<unsigned>(result));
            // The user still learns what happened: from an icon of our own.
            if (!m_native->tray)
                m_native->tray = std::make_unique<TrayBalloon>();
            if (m_native->tray->show(icon, tooltip, wideTitle, wideText))
                LOG4CPLUS_INFO(m_logger, "Balloon shown from the notification area");
            return;
        }
        m_native->notification = static_cast<IUserNotification2*>(created);
        LOG4CPLUS_DEBUG(m_logger, "Created UserNotification");
    }

    IUserNotification2* notification = m_native->notification;
    notification->SetIconInfo(icon, tooltip.c_str());
    notification->SetBalloonInfo(wideTitle.c_str(), wideText.c_str(), NIIF_USER);
    notification->SetBalloonRetry(kShowTime, kRetryIntervalMs, kRetryCount);
    // Returns when the balloon ends; the object handles this thread's
    // messages meanwhile.
    const HRESULT shown = notification->Show(nullptr, kPollIntervalMs, nullptr);
    LOG4CPLUS_DEBUG_FMT(m_logger, "Balloon ended (%08x)", static_cast<unsigned>(shown));
}

} // namespace yul
