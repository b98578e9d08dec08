#include "agent/namedmutex.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

// The mutex lives in the session's own namespace: the object that a plain name
// means in a user's session, and not the machine-wide one.
TEST(NamedMutexWindows, TheMutexIsTheSessionsObjectOfThatName)
{
    const std::wstring name = L"TandrelTest_Session_" + std::to_wstring(GetCurrentProcessId());
    yul::NamedMutex mutex;
    ASSERT_TRUE(mutex.create(std::string(name.begin(), name.end())));

    struct Case {
        std::wstring name;
        bool same;
    };
    const Case cases[] = {{name, true}, {L"Local\\" + name, true}, {L"Global\\" + name, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        HANDLE other = CreateMutexW(nullptr, FALSE, c.name.c_str());
        const DWORD error = GetLastError();
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(error == ERROR_ALREADY_EXISTS, c.same);
        CloseHandle(other);
    }

    // Released, the name is free again.
    mutex.release();
    HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
}
