// Drives an installed support tool as a user would, for the installer's test:
// starts it, prints the report its dialog shows, saves the archive through its
// save dialog under the given name, confirms its message and ends it with Exit.
//
//   supporttool_driver <TandrelDocumentEditorSupportTool.exe> <archive.zip>
//
// Exit code 0 when every step happened; the test judges the report and the archive.
#include "win/tests/startedprogram_win.h"

#include <boost/nowide/args.hpp>
#include <boost/nowide/convert.hpp>

#include <windows.h>
#include <dlgs.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using win::test::StartedProgram;
using win::test::windowText;

// Control ids of the tool's dialog: the report, Save and Exit.
constexpr int kReportControl = 1002;
constexpr int kSaveButton = 1004;
constexpr int kExitButton = 1001;

int fail(const char* step) {
    std::fprintf(stderr, "support tool driver: %s\n", step);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    boost::nowide::args utf8Arguments(argc, argv);
    if (argc != 3) {
        std::fputs("usage: supporttool_driver <support tool .exe> <archive.zip>\n", stderr);
        return 2;
    }
    // Ended on every way out that leaves it running.
    const StartedProgram program(boost::nowide::widen(argv[1]));
    if (!program.started()) {
        std::fprintf(stderr, "support tool driver: cannot start %s (error %lu)\n", argv[1], program.startError());
        return 1;
    }
    HWND dialog = program.waitForDialog(L"Tandrel Support Tool", nullptr, 60);
    if (!dialog)
        return fail("the dialog did not appear");
    std::fputs(windowText(GetDlgItem(dialog, kReportControl)).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);

    PostMessageW(GetDlgItem(dialog, kSaveButton), BM_CLICK, 0, 0);
    HWND save = program.waitForDialog(L"Save file", nullptr, 60);
    if (!save)
        return fail("no save dialog");
    const std::wstring name = boost::nowide::widen(argv[2]);
    HWND nameBox = GetDlgItem(save, cmb13) ? GetDlgItem(save, cmb13) : GetDlgItem(save, edt1);
    SendMessageW(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    PostMessageW(save, WM_COMMAND, IDOK, 0);
    HWND box = program.waitForDialog(L"Tandrel Support Tool", dialog, 120);
    if (!box)
        return fail("no message after the save");
    PostMessageW(box, WM_COMMAND, IDOK, 0);

    PostMessageW(GetDlgItem(dialog, kExitButton), BM_CLICK, 0, 0);
    DWORD code = 0;
    if (!program.endsWithin(std::chrono::seconds(30), code))
        return fail("Exit did not end it");
    return 0;
}
