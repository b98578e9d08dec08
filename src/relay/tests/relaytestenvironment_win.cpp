/*
 * Windows openToOthers reads the file's access list and merges into it a grant of read access for
 * the trustee named EVERYONE. It then writes the merged list back, failing the current test when a
 * step fails.
 */
#include "relaytestenvironment.h"

#include <aclapi.h>
#include <boost/nowide/convert.hpp>
#include <gtest/gtest.h>
#include <windows.h>

namespace relaytest {

void openToOthers(const std::string& path) {
    const std::wstring widePath = boost::nowide::widen(path);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(widePath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPLICIT_ACCESSW everyone{};
    everyone.grfAccessPermissions = GENERIC_READ;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
    PACL opened = nullptr;
    // SetEntriesInAclW builds a new list in `opened` and leaves `dacl` alone; `dacl` points into
    // `descriptor`, so freeing both below releases everything.
    EXPECT_EQ(::SetEntriesInAclW(1, &everyone, dacl, &opened), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<LPWSTR>(widePath.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, opened, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(opened);
    ::LocalFree(descriptor);
}

} // namespace relaytest
