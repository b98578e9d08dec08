/*
 * Tests the Linux backing of RegistryKey, where each root is an INI file whose sections are key
 * paths and whose lines are name=value pairs. Before each test the fixture points the
 * machine-store variable and XDG_CONFIG_HOME at a fresh temporary folder, and afterwards it
 * removes both and the folder, so storePath, open and readString resolve to files the test writes.
 * The tests pin how those paths are found and that a missing file or section fails open. They also
 * show that a malformed file is still read and that each of its problems is logged once.
 */
#include "win/registrykey.h"

#include "logging/tests/logcapture.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using win::RegistryKey;
using win::RegistryRoot;

namespace {

const char* kClientKey = "SOFTWARE\\Tandrel\\TandrelDocumentEditor\\TandrelDocumentEditorClient";

class RegistryKeyIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // unique_path replaces each % with a random hex digit, so concurrent runs get separate
        // folders.
        m_dir = fs::temp_directory_path() / fs::unique_path("registry-%%%%%%");
        fs::create_directories(m_dir / "machine");
        // The user store sits in a subfolder of XDG_CONFIG_HOME, as userFile expects, while the
        // machine store lies directly in the machine folder.
        fs::create_directories(m_dir / "user" / "tandrel");
        setenv("TANDREL_SYSCONF_DIR", (m_dir / "machine").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "user").c_str(), 1);
    }
    // Removes both variables and the whole folder, including any registry.ini a test wrote.
    void TearDown() override {
        unsetenv("TANDREL_SYSCONF_DIR");
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_dir);
    }
    // Replaces the file's whole contents; the temporary stream is flushed and closed at the end of
    // the statement.
    void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    fs::path machineFile() const { return m_dir / "machine" / "registry.ini"; }
    fs::path userFile() const { return m_dir / "user" / "tandrel" / "registry.ini"; }
    fs::path m_dir;
};

} // namespace

TEST_F(RegistryKeyIniTest, StorePathsFollowTheEnvironment) {
    EXPECT_EQ(RegistryKey::storePath(RegistryRoot::LocalMachine), machineFile().string());
    EXPECT_EQ(RegistryKey::storePath(RegistryRoot::CurrentUser), userFile().string());

    // A relative XDG_CONFIG_HOME means nothing: the home folder's .config counts.
    const char* home = std::getenv("HOME");
    // HOME is saved and restored by hand, since TearDown only clears the two store variables.
    const std::string oldHome = home ? home : "";
    setenv("HOME", m_dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", "user", 1);
    EXPECT_EQ(RegistryKey::storePath(RegistryRoot::CurrentUser),
              (m_dir / ".config" / "tandrel" / "registry.ini").string());
    if (home)
        setenv("HOME", oldHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(RegistryKeyIniTest, OpenFailsForMissingFileOrSection) {
    RegistryKey noFile(RegistryRoot::LocalMachine, kClientKey);
    EXPECT_FALSE(noFile.open());
    // Only failure is checked; the exact code for a missing file is not pinned here.
    EXPECT_NE(noFile.lastResult(), win::REGISTRY_SUCCESS);

    // The file exists but holds only another section, so open fails for want of the client key's
    // section.
    write(machineFile(), "[SOFTWARE\\Other]\nLevel=WARN\n");
    RegistryKey noSection(RegistryRoot::LocalMachine, kClientKey);
    EXPECT_FALSE(noSection.open());
    std::string value = "untouched";
    EXPECT_FALSE(noSection.readString("Level", value));
    EXPECT_EQ(value, "untouched");
}

TEST_F(RegistryKeyIniTest, FlawedFileKeepsItsSettingsAndIsReportedOnce) {
    // On the root logger: problems found while nothing logs are reported again later.
    LogCapture capture("");
    // A section written twice (values of both count, the later one wins) and a
    // stray line; every other setting still reads.
    write(machineFile(), std::string("; settings\n[") + kClientKey + "]\nLevel=WARN\nOnlyFirst=1\n"
                         "[SOFTWARE\\Other]\nLevel=TRACE\n"
                         "not a setting\n"
                         "[" + kClientKey + "]\nLevel=ERROR\n");
    // Three separate keys read the same file, yet the log check below expects each problem exactly
    // once, so repeated opens do not report the file's errors again.
    for (int read = 0; read < 3; ++read) {
        RegistryKey key(RegistryRoot::LocalMachine, kClientKey);
        ASSERT_TRUE(key.open());
        std::string value;
        EXPECT_TRUE(key.readString("Level", value));
        // Level was WARN in the first block and ERROR in the repeated one, and the later one wins;
        // OnlyFirst from the first block survives the repeat.
        EXPECT_EQ(value, "ERROR");
        EXPECT_TRUE(key.readString("OnlyFirst", value));
        EXPECT_EQ(value, "1");
    }
    // The stray line follows Level=TRACE inside that section without losing it.
    EXPECT_EQ(win::readRegistryString(RegistryRoot::LocalMachine, "SOFTWARE\\Other", "Level"), "TRACE");
    const std::string file = machineFile().string();
    std::vector<std::string> errors;
    for (const auto& line : capture.namedLines())
        if (line.rfind("RegistryKey ERROR ", 0) == 0)
            errors.push_back(line);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "RegistryKey ERROR Settings file " + file + ", line 7: '=' character not found",
                          "RegistryKey ERROR Settings file " + file + ", line 8: section [" + kClientKey +
                              "] written again; its later values win"}));
}
