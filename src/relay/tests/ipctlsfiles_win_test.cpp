/*
 * Windows counterpart of the IpcTlsFiles tests, where secrecy depends on the file's access list
 * rather than mode bits. The owner-only key comes from the identity the build machine made,
 * reached through hostPath. A copy of it is then opened to every user with openToEveryone;
 * readSecret must refuse the copy while readPublic still reads it. Test files live in a fresh
 * directory whose name holds a non-ASCII letter.
 */
#include "relay/ipctlsfiles.h"

#include "hostpath.h"

#include <aclapi.h>
#include <boost/filesystem.hpp>
#include <boost/nowide/fstream.hpp>
#include <gtest/gtest.h>
#include <windows.h>

namespace fs = boost::filesystem;

namespace {

// Grants every user of the machine read access to the file.
void openToEveryone(const fs::path& path) {
    // The existing list is read and the grant merged into it by SetEntriesInAclW, so the copy
    // keeps its other entries. An ASSERT failure returns from this function early.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPLICIT_ACCESSW everyone{};
    everyone.grfAccessPermissions = GENERIC_READ;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
    PACL opened = nullptr;
    ASSERT_EQ(::SetEntriesInAclW(1, &everyone, dacl, &opened), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.wstring().c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, opened, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(opened);
    ::LocalFree(descriptor);
}

class IpcTlsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // unique_path replaces each % with a random hex digit, so runs do not collide.
        dir = fs::temp_directory_path() / fs::unique_path("tls files ü %%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const char* name, const std::string& text = "secret") {
        fs::path path = dir / name;
        // Binary mode writes the text byte for byte, so the size check sees exactly kMaxFileSize +
        // 1 bytes.
        boost::nowide::ofstream(path.string(), std::ios::binary) << text;
        return path.string();
    }

    fs::path dir;
    yul::IpcTlsFiles files;
};

// The identity made for the tests by the build machine: relay.key belongs to the
// test's user and only it (and the system) may read it.
TEST_F(IpcTlsFilesTest, OwnerOnlySecretIsReadAndOneOpenToEveryoneIsRefused) {
    // RELAY_TEST_IDENTITY_DIR is a path on the build machine; hostPath turns it into the name the
    // test program can open under wine.
    const fs::path key = relaytest::hostPath(std::string(RELAY_TEST_IDENTITY_DIR) + "/relay.key");
    std::string content;
    ASSERT_TRUE(files.readSecret(key.string(), "private key", content));
    EXPECT_NE(content.find("-----BEGIN"), std::string::npos);

    const fs::path copy = dir / "relay.key";
    fs::copy_file(key, copy);
    openToEveryone(copy);
    // The refusal must also leave `content` empty before readPublic fills it again below.
    EXPECT_FALSE(files.readSecret(copy.string(), "private key", content));
    EXPECT_TRUE(content.empty());
    // A public file may be read by anyone.
    EXPECT_TRUE(files.readPublic(copy.string(), "certificate chain", content));
    EXPECT_NE(content.find("-----BEGIN"), std::string::npos);
}

TEST_F(IpcTlsFilesTest, MissingUnconfiguredOrOverlongFilesFail) {
    std::string content;
    EXPECT_FALSE(files.readPublic("", "certificate chain", content));
    EXPECT_FALSE(files.readSecret("", "private key", content));
    EXPECT_FALSE(files.readPublic((dir / "none").string(), "certificate chain", content));
    EXPECT_FALSE(files.readSecret((dir / "none").string(), "private key", content));
    EXPECT_FALSE(files.readPublic(write("long.pem", std::string(yul::IpcTlsFiles::kMaxFileSize + 1, 'x')),
                                  "certificate chain", content));
    EXPECT_TRUE(content.empty());
    // Non-ASCII folder names are paths like any other.
    EXPECT_TRUE(files.readPublic(write("chain.pem"), "certificate chain", content));
    EXPECT_EQ(content, "secret");
}

} // namespace
