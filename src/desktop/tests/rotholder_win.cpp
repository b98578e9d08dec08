// Stands in for an office application that registers the documents it has
// open in the Running Object Table: it holds the document named on its command
// line (a file moniker for its full path) until "<document>.release" appears,
// or for a minute at most, and then lets go of it.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 2;
    const std::wstring document = argv[1];
    LocalFree(argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 3;
    IMoniker* moniker = nullptr;
    IRunningObjectTable* table = nullptr;
    DWORD cookie = 0;
    int status = 4;
    if (SUCCEEDED(CreateFileMoniker(document.c_str(), &moniker)) && SUCCEEDED(GetRunningObjectTable(0, &table)) &&
        SUCCEEDED(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, moniker, moniker, &cookie))) {
        const std::wstring release = document + L".release";
        for (int i = 0; i < 600 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(100);
        table->Revoke(cookie);
        status = 0;
    }
    if (table)
        table->Release();
    if (moniker)
        moniker->Release();
    CoUninitialize();
    return status;
}
