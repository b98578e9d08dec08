/*
 * Tests IpcTlsFiles against POSIX file modes. Each test works in a fresh directory under the temp
 * path, and TearDown removes it. write makes a file holding "secret" and then sets its mode with
 * chmod, so the mode does not depend on the umask.
 */
#include "relay/ipctlsfiles.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <sys/stat.h>

namespace fs = boost::filesystem;

class IpcTlsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / fs::unique_path();
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const char* name, mode_t mode) {
        std::string path = (dir / name).string();
        std::ofstream(path) << "secret";
        ::chmod(path.c_str(), mode);
        return path;
    }

    fs::path dir;
    yul::IpcTlsFiles files;
};

TEST_F(IpcTlsFilesTest, SecretFilesMustBeOwnerOnly) {
    struct Case {
        mode_t mode;
        bool accepted;
    } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0620, false}, {0644, false}};
    for (const auto& c : cases) {
        std::string content;
        std::string path = write("key.pem", c.mode);
        EXPECT_EQ(files.readSecret(path, "private key", content), c.accepted) << std::oct << c.mode;
        // A refused secret must leave `content` empty, so nothing of the file reaches the caller.
        EXPECT_EQ(content, c.accepted ? "secret" : "") << std::oct << c.mode;
    }
}

TEST_F(IpcTlsFilesTest, PublicFilesMayBeShared) {
    std::string content;
    EXPECT_TRUE(files.readPublic(write("chain.pem", 0644), "certificate chain", content));
    EXPECT_EQ(content, "secret");
}

TEST_F(IpcTlsFilesTest, MissingOrUnconfiguredFilesFail) {
    std::string content;
    EXPECT_FALSE(files.readPublic("", "certificate chain", content));
    EXPECT_FALSE(files.readSecret("", "private key", content));
    EXPECT_FALSE(files.readPublic((dir / "none").string(), "certificate chain", content));
    EXPECT_FALSE(files.readSecret((dir / "none").string(), "private key", content));
}

TEST_F(IpcTlsFilesTest, FilesLongerThanAnIdentityAreRefused) {
    std::string content;
    std::string path = write("chain.pem", 0644);
    // Rewriting the existing file keeps the 0644 mode that write set, so only the size can cause
    // the refusal.
    std::ofstream(path) << std::string(yul::IpcTlsFiles::kMaxFileSize + 1, 'x');
    EXPECT_FALSE(files.readPublic(path, "certificate chain", content));
    EXPECT_TRUE(content.empty());
}
