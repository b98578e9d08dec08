// Open documents from the system's Running Object Table: an application that
// has a document open registers a moniker for it there, and the moniker's
// display name is the document's full path.
#include "desktop/runningdocumentprobe.h"

#include <log4cplus/loggingmacros.h>

#include <windows.h>
#include <objbase.h>
#include <objidl.h>

#include <set>
#include <string>

namespace yul {

struct RunningDocumentProbe::State {
    IBindCtx* bindContext = nullptr;
    IRunningObjectTable* table = nullptr;
    // The display names of one enumeration, kept by a probe that looks once.
    bool looked = false;
    std::set<std::wstring> names;

    ~State()
    {
        if (table)
            table->Release();
        if (bindContext)
            bindContext->Release();
    }

    // Calls `visit` with each running moniker's display name until it returns
    // true; false when the table cannot be enumerated or nothing matched.
    template <typename Visit>
    bool enumerate(Visit visit)
    {
        IEnumMoniker* monikers = nullptr;
        if (FAILED(table->EnumRunning(&monikers)) || !monikers)
            return false;
        monikers->Reset();
        bool found = false;
        IMoniker* moniker = nullptr;
        while (!found && monikers->Next(1, &moniker, nullptr) == S_OK) {
            LPOLESTR name = nullptr;
            if (SUCCEEDED(moniker->GetDisplayName(bindContext, nullptr, &name)) && name) {
                found = visit(name);
                CoTaskMemFree(name);
            }
            moniker->Release();
            moniker = nullptr;
        }
        monikers->Release();
        return found;
    }
};

RunningDocumentProbe::RunningDocumentProbe(Looks looks)
    : logger_(log4cplus::Logger::getInstance("RunningDocumentProbe")), looks_(looks), state_(new State)
{
    HRESULT hr = CreateBindCtx(0, &state_->bindContext);
    if (FAILED(hr)) {
        state_->bindContext = nullptr;
        LOG4CPLUS_DEBUG_FMT(logger_, "No bind context, no document shows as open: 0x%08lx",
                            static_cast<unsigned long>(hr));
        return;
    }
    hr = state_->bindContext->GetRunningObjectTable(&state_->table);
    if (FAILED(hr)) {
        state_->table = nullptr;
        state_->bindContext->Release();
        state_->bindContext = nullptr;
        LOG4CPLUS_DEBUG_FMT(logger_, "No Running Object Table, no document shows as open: 0x%08lx",
                            static_cast<unsigned long>(hr));
    }
}

RunningDocumentProbe::~RunningDocumentProbe() = default;

bool RunningDocumentProbe::contains(const boost::filesystem::path& path)
{
    if (!state_->bindContext || !state_->table)
        return false;
    // Exactly the path's UTF-16 code units: letter case and separators count.
    const std::wstring& wanted = path.native();
    if (looks_ == Looks::EveryCall)
        return state_->enumerate([&wanted](const wchar_t* name) { return wanted == name; });
    if (!state_->looked) {
        state_->looked = true;
        State& state = *state_;
        state.enumerate([&state](const wchar_t* name) {
            state.names.insert(name);
            return false;
        });
    }
    return state_->names.count(wanted) != 0;
}

bool RunningDocumentProbe::containsFile(const boost::filesystem::path& path, const FileSignature& /*signature*/)
{
    return contains(path);
}

} // namespace yul
