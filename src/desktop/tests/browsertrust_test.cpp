// The browsers' trust in the relay's authority, with the real certutil on scratch
// NSS databases and authorities made by the real identity helper.
#include "desktop/browsertrust.h"

#include "../../logging/tests/logcapture.h"

#include <boost/filesystem.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = boost::filesystem;
using yul::BrowserTrust;
using Outcome = yul::BrowserTrust::Outcome;

namespace {

// One child process's result: ok only when spawning worked and the child exited normally with
// status zero, and out holds its standard output, empty when none was captured.
struct Ran {
    bool ok = false;
    std::string out;
};

// Runs a command looked up on PATH and waits for it, dropping its error output. argv borrows the
// caller's strings, so it is only valid during this call, and it ends with the null that glib's
// argument vector needs.
Ran run(const std::vector<std::string>& arguments) {
    std::vector<gchar*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    Ran result;
    // Both checks must pass: a failed spawn gives false at once, and a child that ran but exited
    // nonzero, as certutil does on an error, also gives false.
    result.ok = g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                             nullptr, nullptr, &out, nullptr, &status, nullptr) &&
                g_spawn_check_wait_status(status, nullptr);
    // out stays null when spawning failed, so it is checked before the copy and freed either way,
    // since g_free accepts null.
    result.out = out ? out : "";
    g_free(out);
    return result;
}

// The sql: prefix makes certutil use the SQLite database (cert9.db) in folder.
std::string db(const fs::path& folder) { return "sql:" + folder.string(); }

// The "nickname  flags" rows of a database's listing that carry our nickname.
std::vector<std::string> ourRows(const fs::path& folder) {
    // certutil -L prints one line per certificate: the nickname, then padding, then the trust
    // flags. A prefix match on the nickname picks out our lines, and g_strchomp trims their
    // trailing spaces in place.
    const Ran listing = run({"certutil", "-L", "-d", db(folder)});
    EXPECT_TRUE(listing.ok);
    std::vector<std::string> rows;
    gchar** lines = g_strsplit(listing.out.c_str(), "\n", -1);
    for (gchar** line = lines; *line; ++line)
        if (g_str_has_prefix(*line, BrowserTrust::kNickname))
            rows.push_back(g_strchomp(*line));
    g_strfreev(lines);
    return rows;
}

// Removes all ASCII whitespace, so column-padded flags compare as "C,," and PEM text compares the
// same whatever its line breaks.
std::string stripped(const std::string& pem) {
    std::string out;
    for (char c : pem)
        if (!g_ascii_isspace(c))
            out += c;
    return out;
}

// The whole file as a string, or empty when it cannot be read; text is then null, which g_free
// accepts.
std::string readFile(const fs::path& path) {
    gchar* text = nullptr;
    std::string result;
    if (g_file_get_contents(path.c_str(), &text, nullptr, nullptr))
        result = text;
    g_free(text);
    return result;
}

class BrowserTrustTest : public ::testing::Test {
protected:
    // Each test gets its own root holding an empty home and two separately made authorities, id1
    // and id2, for the same relay host, so an authority can be swapped for another of the same
    // name.
    void SetUp() override {
        // unique_path turns each % into a random hex digit, so parallel or repeated runs do not
        // share a root.
        m_root = fs::temp_directory_path() / fs::unique_path("browsertrust-%%%%-%%%%");
        fs::create_directories(m_root / "home");
        ASSERT_TRUE(run({"sh", MAKE_IDENTITY_HELPER, (m_root / "id1").string(), "relay.tandrel.example"}).ok);
        ASSERT_TRUE(run({"sh", MAKE_IDENTITY_HELPER, (m_root / "id2").string(), "relay.tandrel.example"}).ok);
    }
    void TearDown() override {
        boost::system::error_code ec;
        // Errors are ignored so that a failed cleanup does not fail the test.
        fs::remove_all(m_root, ec);
    }

    // Home, authority file and certutil command, in the order Paths takes them; tests that need
    // another certutil build Paths themselves.
    BrowserTrust::Paths paths(const fs::path& ca) const { return {m_root / "home", ca, "certutil"}; }
    fs::path ca1() const { return m_root / "id1" / "ca.pem"; }
    fs::path ca2() const { return m_root / "id2" / "ca.pem"; }
    fs::path home() const { return m_root / "home"; }
    // A profile folder under the browser's profile tree with an empty-password SQL database, so it
    // counts as a profile with a database.
    fs::path makeProfile(const std::string& name) const {
        const fs::path profile = home() / ".mozilla" / "firefox" / name;
        fs::create_directories(profile);
        EXPECT_TRUE(run({"certutil", "-N", "-d", db(profile), "--empty-password"}).ok);
        return profile;
    }

    fs::path m_root;
};

// With no profile present, only the shared per-user database under .pki/nssdb is made, and both it
// and .pki must end up 0700.
TEST_F(BrowserTrustTest, AddsTheAuthorityOnceForServersOnly) {
    LogCapture log("BrowserTrust");
    BrowserTrust trust(paths(ca1()));

    ASSERT_EQ(trust.trustRelayCa(), std::vector<Outcome>{Outcome::Added});
    const fs::path shared = home() / ".pki" / "nssdb";
    EXPECT_EQ(fs::status(shared).permissions() & 0777, 0700);
    EXPECT_EQ(fs::status(shared.parent_path()).permissions() & 0777, 0700);
    const std::vector<std::string> rows = ourRows(shared);
    ASSERT_EQ(rows.size(), 1u);
    // Cutting off the nickname and stripping spaces leaves the flags. "C,," trusts the issuer for
    // TLS servers only, with nothing for mail or object signing.
    EXPECT_EQ(stripped(rows[0].substr(std::string(BrowserTrust::kNickname).size())), "C,,");
    // -a prints the stored certificate as PEM, so this checks that the very certificate was
    // stored, not just a row with our nickname.
    const Ran stored = run({"certutil", "-L", "-d", db(shared), "-n", BrowserTrust::kNickname, "-a"});
    EXPECT_EQ(stripped(stored.out), stripped(readFile(ca1())));
    EXPECT_TRUE(log.containsText("Added the relay CA " + ca1().string() + " to " + shared.string()));

    // The agent's next start finds it there and changes nothing.
    EXPECT_EQ(BrowserTrust(paths(ca1())).trustRelayCa(), std::vector<Outcome>{Outcome::AlreadyTrusted});
    EXPECT_EQ(ourRows(shared).size(), 1u);
}

TEST_F(BrowserTrustTest, EveryFirefoxProfileWithADatabaseIsTrustedToo) {
    const fs::path first = makeProfile("abcd.default-esr");
    const fs::path second = makeProfile("efgh.work");
    const fs::path unused = home() / ".mozilla" / "firefox" / "Crash Reports";
    fs::create_directories(unused);

    BrowserTrust trust(paths(ca1()));
    EXPECT_EQ(trust.firefoxDatabases(), (std::vector<fs::path>{first, second}));
    // Three outcomes: one for the shared database and one for each of the two profiles.
    EXPECT_EQ(trust.trustRelayCa(), (std::vector<Outcome>{Outcome::Added, Outcome::Added, Outcome::Added}));
    for (const fs::path& profile : {first, second}) {
        SCOPED_TRACE(profile.string());
        const std::vector<std::string> rows = ourRows(profile);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(stripped(rows[0].substr(std::string(BrowserTrust::kNickname).size())), "C,,");
    }
    // A folder Firefox made no database in is left alone.
    EXPECT_FALSE(fs::exists(unused / "cert9.db"));
    // The second argument is true in the calls on the shared database and false for profiles. With
    // false, a folder without a database fails and no cert9.db is created there.
    EXPECT_EQ(trust.trustIn(unused, false), Outcome::Failed);
    EXPECT_FALSE(fs::exists(unused / "cert9.db"));
}

TEST_F(BrowserTrustTest, ANewIdentityReplacesTheOldAuthorityAndLostTrustIsRestored) {
    const fs::path shared = home() / ".pki" / "nssdb";
    // Both authorities share one nickname, so the later trustIn calls overwrite that one row
    // instead of adding a second.
    ASSERT_EQ(BrowserTrust(paths(ca1())).trustIn(shared, true), Outcome::Added);

    // The package was purged and installed again: a new authority.
    EXPECT_EQ(BrowserTrust(paths(ca2())).trustIn(shared, true), Outcome::Replaced);
    EXPECT_EQ(ourRows(shared).size(), 1u);
    const Ran stored = run({"certutil", "-L", "-d", db(shared), "-n", BrowserTrust::kNickname, "-a"});
    EXPECT_EQ(stripped(stored.out), stripped(readFile(ca2())));

    // Someone took the trust away (or widened it).
    ASSERT_TRUE(run({"certutil", "-M", "-d", db(shared), "-n", BrowserTrust::kNickname, "-t", "CT,C,C"}).ok);
    // CT,C,C differs from C,, in every field. TrustRestored means the flags were set back to
    // exactly C,,.
    EXPECT_EQ(BrowserTrust(paths(ca2())).trustIn(shared, true), Outcome::TrustRestored);
    const std::vector<std::string> rows = ourRows(shared);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(stripped(rows[0].substr(std::string(BrowserTrust::kNickname).size())), "C,,");
}

// Each case must fail before anything is written: no shared database appears, and the log names
// the cause.
TEST_F(BrowserTrustTest, FailuresChangeNothingAndAreLogged) {
    struct Case {
        const char* name;
        fs::path ca;
        std::string certutil;
        const char* logged;
    };
    // A file the helper wrote that is not a PEM certificate.
    const fs::path notPem = m_root / "id1" / "relay.pass";
    const Case cases[] = {
        {"no authority configured", fs::path(), "certutil", "No relay CA is configured (RelayCaFile)"},
        {"authority missing", m_root / "missing.pem", "certutil", "cannot be read as one PEM certificate"},
        {"not a certificate", notPem, "certutil", "cannot be read as one PEM certificate"},
        {"no certutil", ca1(), "certutil-not-installed", "Cannot run certutil-not-installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("BrowserTrust");
        // Paths are built here so the certutil command can be one that is not on PATH.
        BrowserTrust trust({home(), c.ca, c.certutil});
        EXPECT_EQ(trust.trustRelayCa(), std::vector<Outcome>{Outcome::Failed});
        EXPECT_FALSE(fs::exists(home() / ".pki" / "nssdb" / "cert9.db"));
        EXPECT_TRUE(log.containsText(c.logged));
    }
}

TEST_F(BrowserTrustTest, AProfileWithAPrimaryPasswordFailsInsteadOfWaitingForIt) {
    const fs::path profile = home() / ".mozilla" / "firefox" / "locked.default";
    fs::create_directories(profile);
    const fs::path password = m_root / "password";
    ASSERT_TRUE(g_file_set_contents(password.c_str(), "secret-words\n", -1, nullptr));
    // -f supplies the new database's password from a file, so, unlike with --empty-password,
    // changing this database needs that password.
    ASSERT_TRUE(run({"certutil", "-N", "-d", db(profile), "-f", password.string()}).ok);

    LogCapture log("BrowserTrust");
    // No terminal to ask on: certutil gives up at once and the agent goes on.
    EXPECT_EQ(BrowserTrust(paths(ca1())).trustIn(profile, false), Outcome::Failed);
    EXPECT_TRUE(log.containsText("certutil -A failed"));
    // Our row may be missing or carry other flags; either way it must not be C,,.
    for (const std::string& row : ourRows(profile))
        EXPECT_NE(stripped(row.substr(std::string(BrowserTrust::kNickname).size())), "C,,");
}

TEST_F(BrowserTrustTest, TheHelpersAuthorityIsNameConstrainedToTheRelay) {
    const Ran text = run({"openssl", "x509", "-in", ca1().string(), "-noout", "-text"});
    ASSERT_TRUE(text.ok);
    const std::string out = text.out;
    const auto at = out.find("X509v3 Name Constraints: critical");
    ASSERT_NE(at, std::string::npos) << out;
    // The section runs from its heading to the next X509v3 heading. Searching from 10 characters
    // in skips the heading's own "X509v3", and if there is no later heading, npos makes substr
    // take the rest.
    const std::string constraints = out.substr(at, out.find("X509v3", at + 10) - at);
    EXPECT_NE(constraints.find("DNS:relay.tandrel.example"), std::string::npos) << constraints;
    EXPECT_NE(constraints.find("DNS:localhost"), std::string::npos) << constraints;
    EXPECT_NE(constraints.find("IP:127.0.0.1/255.255.255.255"), std::string::npos) << constraints;
    EXPECT_EQ(constraints.find("Excluded"), std::string::npos) << constraints;
    // And the relay's certificate, which it issued, is within them.
    EXPECT_TRUE(run({"openssl", "verify", "-CAfile", ca1().string(), (m_root / "id1" / "relay-chain.pem").string()}).ok);
}

} // namespace
