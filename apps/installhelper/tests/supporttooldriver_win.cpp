// Drives an installed support tool as a user would, for the installer's test:
// starts it, prints the report its dialog shows, saves the archive through its
// save dialog under the given name, confirms its message and ends it with Exit.
//
//   supporttool_driver <TandrelDocumentEditorSupportTool.exe> <archive.zip>
//
// Exit code 0 when every step happened; the test judges the report and the archive.
#include <boost/nowide/args.hpp>
#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <dlgs.h>

#include <cstdio>
#include <string>

namespace {

// Control ids of the tool's dialog: the report, Save and Exit.
constexpr int kReportControl = 1002;
constexpr int kSaveButton = 1004;
constexpr int kExitButton = 1001;

// A visible dialog of the process with that title, other than `except`.
HWND waitForWindow(DWORD process, const wchar_t* title, HWND except, int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", title); w;
             w = FindWindowExW(nullptr, w, L"#32770", title)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (w != except && owner == process && IsWindowVisible(w))
                return w;
        }
        Sleep(20);
    }
    return nullptr;
}

// Asked of the window itself: GetWindowTextW does not ask another program's controls.
std::string windowText(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(
        SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(&text[0]))));
    return boost::nowide::narrow(text);
}

int fail(const char* step, PROCESS_INFORMATION& program) {
    std::fprintf(stderr, "support tool driver: %s\n", step);
    TerminateProcess(program.hProcess, 99);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    boost::nowide::args utf8Arguments(argc, argv);
    if (argc != 3) {
        std::fputs("usage: supporttool_driver <support tool .exe> <archive.zip>\n", stderr);
        return 2;
    }
    std::wstring commandLine = L"\"" + boost::nowide::widen(argv[1]) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &program)) {
        std::fprintf(stderr, "support tool driver: cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    CloseHandle(program.hThread);
    HWND dialog = waitForWindow(program.dwProcessId, L"Tandrel Support Tool", nullptr, 60);
    if (!dialog)
        return fail("the dialog did not appear", program);
    std::fputs(windowText(GetDlgItem(dialog, kReportControl)).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);

    PostMessageW(GetDlgItem(dialog, kSaveButton), BM_CLICK, 0, 0);
    HWND save = waitForWindow(program.dwProcessId, L"Save file", nullptr, 60);
    if (!save)
        return fail("no save dialog", program);
    const std::wstring name = boost::nowide::widen(argv[2]);
    HWND nameBox = GetDlgItem(save, cmb13) ? GetDlgItem(save, cmb13) : GetDlgItem(save, edt1);
    SendMessageW(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    PostMessageW(save, WM_COMMAND, IDOK, 0);
    HWND box = waitForWindow(program.dwProcessId, L"Tandrel Support Tool", dialog, 120);
    if (!box)
        return fail("no message after the save", program);
    PostMessageW(box, WM_COMMAND, IDOK, 0);

    PostMessageW(GetDlgItem(dialog, kExitButton), BM_CLICK, 0, 0);
    if (WaitForSingleObject(program.hProcess, 30000) != WAIT_OBJECT_0)
        return fail("Exit did not end it", program);
    CloseHandle(program.hProcess);
    return 0;
}
