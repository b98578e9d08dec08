#include "clientplatform.h"

#include <boost/nowide/convert.hpp>
#include <boost/nowide/utf8_codecvt.hpp>

#include <windows.h>
#include <objbase.h>

#include <locale>
#include <vector>

namespace {

const wchar_t kSessionWindowClass[] = L"TandrelDocumentEditorClientSession";

} // namespace

struct ClientPlatform::State {
    bool com = false;
    HWND window = nullptr;
    std::function<void()> onEnd;

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
        case WM_QUERYENDSESSION:
            // The agent never holds the session up; it goes when the end is certain.
            return TRUE;
        case WM_ENDSESSION:
            // Another program may have refused the end: then nothing ends.
            if (wParam && state && state->onEnd)
                state->onEnd();
            return 0;
        case WM_CLOSE:
            // Not destroyed here: the window goes with the platform object.
            if (state && state->onEnd)
                state->onEnd();
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }
};

ClientPlatform::ClientPlatform() : m_state(new State)
{
    // The main thread's apartment before anything else: the shell and COM calls
    // of every later part run in the multithreaded apartment.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_state->com = SUCCEEDED(hr);
}

ClientPlatform::~ClientPlatform()
{
    stopWatchingSessionEnd();
    if (m_state->com)
        CoUninitialize();
}

std::string ClientPlatform::ownExecutable(const std::string& argv0)
{
    // Paths may be longer than MAX_PATH: grow until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return argv0;
        if (length < buffer.size())
            return boost::nowide::narrow(std::wstring(buffer.data(), length));
        if (buffer.size() >= 32768)
            return argv0;
        buffer.resize(buffer.size() * 2);
    }
}

void ClientPlatform::useUtf8Locale()
{
    // The current default locale with a wide-to-narrow conversion between UTF-16
    // and UTF-8, so that every conversion through the default locale gives UTF-8.
    std::locale::global(std::locale(std::locale(), new boost::nowide::utf8_codecvt<wchar_t>()));
}

bool ClientPlatform::watchSessionEnd(std::function<void()> onEnd)
{
    m_state->onEnd = std::move(onEnd);
    if (m_state->window)
        return true;
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &State::procedure;
    wc.hInstance = module;
    wc.lpszClassName = kSessionWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    // A top-level window that is never shown: the system tells top-level windows
    // that the session ends, and taskkill asks them to close.
    m_state->window = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"Tandrel Document Editor", WS_POPUP,
                                      0, 0, 0, 0, nullptr, nullptr, module, m_state.get());
    return m_state->window != nullptr;
}

void ClientPlatform::stopWatchingSessionEnd()
{
    if (m_state->window)
        DestroyWindow(m_state->window);
    m_state->window = nullptr;
    m_state->onEnd = nullptr;
}
