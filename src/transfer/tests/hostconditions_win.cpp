/*
 * Brings about the test host conditions on Windows through the per-user registry and file range
 * locks. Both proxy functions go through writeConnectionSettings, which replaces the user's
 * DefaultConnectionSettings value as a whole. ScopedHttpsProxy writes a manual https proxy, and
 * its destructor writes direct settings rather than restoring what was there. WriteLimit holds an
 * exclusive lock from `bytes` onward through its own handle, then uses a second handle to probe
 * whether the system enforces that lock.
 */
#include "hostconditions.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

namespace transfertest {

namespace {

const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The binary form of the Internet settings that WinHTTP reads
// (DefaultConnectionSettings): version, counter, flags, then the proxy list,
// the bypass list and the script URL as counted texts.
void writeConnectionSettings(DWORD flags, const std::string& proxy) {
    std::vector<BYTE> blob;
    // Appends a value as four bytes, least significant first.
    const auto put32 = [&blob](DWORD v) {
        for (int i = 0; i < 4; ++i)
            blob.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    // A counted text is its byte length as four bytes, then its bytes with no terminator; an empty
    // text is a zero length alone.
    const auto putText = [&](const std::string& text) {
        put32(static_cast<DWORD>(text.size()));
        blob.insert(blob.end(), text.begin(), text.end());
    };
    put32(0x46);
    put32(1);
    put32(flags);
    putText(proxy);
    putText("");
    putText("");
    for (int i = 0; i < 8; ++i)
        put32(0);
    HKEY key = nullptr;
    // When the key cannot be created or opened, the settings stay as they were and nothing reports
    // it.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    RegCloseKey(key);
}

const DWORD kDirect = 0x1;
const DWORD kManualProxy = 0x2;

} // namespace

struct WriteLimit::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED range{};
    bool holds = false;
};

WriteLimit::WriteLimit(const boost::filesystem::path& file, std::uint64_t bytes) : m_state(new State) {
    m_state->handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_state->handle == INVALID_HANDLE_VALUE)
        return;
    // The 64-bit start offset is split across the two halves of OVERLAPPED; for example, bytes =
    // 0x100000005 gives Offset 5 and OffsetHigh 1.
    m_state->range.Offset = static_cast<DWORD>(bytes);
    m_state->range.OffsetHigh = static_cast<DWORD>(bytes >> 32);
    // The length is MAXDWORD in both halves, so the lock covers every offset from `bytes` on.
    // LOCKFILE_FAIL_IMMEDIATELY returns at once when another lock overlaps, and on failure holds
    // stays false.
    if (!LockFileEx(m_state->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &m_state->range))
        return;
    // A write through another handle into the locked range tells whether the
    // system enforces the lock.
    HANDLE probe = CreateFileW(file.wstring().c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED at = m_state->range;
    DWORD written = 0;
    // The probe writes one byte at the start of the locked range; a failed write means the lock is
    // enforced.
    m_state->holds = !WriteFile(probe, "x", 1, &written, &at);
    if (!m_state->holds) {
        SetFilePointer(probe, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(probe);
    }
    CloseHandle(probe);
}

bool WriteLimit::holds() const { return m_state->holds; }

WriteLimit::~WriteLimit() {
    if (m_state->handle == INVALID_HANDLE_VALUE)
        return;
    // UnlockFileEx needs the same offset and length the lock was taken with, so the saved range is
    // reused.
    UnlockFileEx(m_state->handle, 0, MAXDWORD, MAXDWORD, &m_state->range);
    CloseHandle(m_state->handle);
}

// The stores are function-local statics, so they are opened on the first call only; later calls do
// nothing.
void keepCertificateStoresOpen() {
    // Opened once and never closed: the handles are what keeps them loaded.
    static const HCERTSTORE stores[] = {CertOpenSystemStoreW(0, L"ROOT"), CertOpenSystemStoreW(0, L"CA")};
    (void)stores;
}

void useDirectConnections() { writeConnectionSettings(kDirect, ""); }

ScopedHttpsProxy::ScopedHttpsProxy(const std::string& hostAndPort) {
    // The direct flag stays set alongside the manual-proxy flag, and the proxy entry names the
    // https scheme only.
    writeConnectionSettings(kDirect | kManualProxy, "https=" + hostAndPort);
}

// Leaves direct settings in place, whatever the user had before the object was made.
ScopedHttpsProxy::~ScopedHttpsProxy() { writeConnectionSettings(kDirect, ""); }

} // namespace transfertest
