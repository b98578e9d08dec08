#pragma once

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <string>
#include <vector>

namespace yul {

// Makes the user's browsers trust the relay's certificate authority for TLS
// servers only (NSS trust "C,,"), so that the web page can open its secure
// WebSocket to the relay. The authority is name-constrained to the relay's names
// and its key is gone, so trusting it vouches for no other site.
//
// On Linux the browsers keep their trust in NSS databases: Chromium and Chrome in
// ~/.pki/nssdb (created here when missing, as Chromium would), Firefox in each
// profile's folder under ~/.mozilla/firefox (only profiles that already have a
// database; a profile Firefox has not made yet is left to Firefox). The databases
// are changed with `certutil` from libnss3-tools, started with an argument vector,
// never through a shell.
class BrowserTrust {
public:
    // The name the authority is stored under in every database.
    static constexpr const char* kNickname = "Tandrel Document Editor relay CA";
    // SSL server authentication only: no e-mail, no code signing.
    static constexpr const char* kTrustFlags = "C,,";

    struct Paths {
        boost::filesystem::path home;   // the user's home folder
        boost::filesystem::path caFile; // the relay's CA certificate (PEM)
        std::string certutil;           // the certutil program (searched in PATH)
    };
    // $HOME (else the user's home from the user database), the deployment's
    // RelayCaFile, "certutil".
    static Paths defaultPaths();

    enum class Outcome {
        Added,          // the authority was not there and now is
        Replaced,       // another certificate held the nickname (an older identity)
        TrustRestored,  // it was there with other trust flags
        AlreadyTrusted, // nothing to do
        Failed,         // logged
    };

    explicit BrowserTrust(Paths paths = defaultPaths());

    // Every database above; the outcome of each, in the order they were visited.
    std::vector<Outcome> trustRelayCa();
    // One database folder; with create a missing database is made first (empty
    // password), otherwise a folder without a database fails.
    Outcome trustIn(const boost::filesystem::path& database, bool create);

    // ~/.pki/nssdb
    boost::filesystem::path sharedDatabase() const;
    // Firefox profile folders that hold an NSS database (cert9.db), sorted.
    std::vector<boost::filesystem::path> firefoxDatabases() const;

private:
    // Runs certutil; false when it could not run or failed (logged unless quiet).
    bool certutil(const std::vector<std::string>& arguments, std::string* output = nullptr, bool quiet = false);
    bool createDatabase(const boost::filesystem::path& database);

    log4cplus::Logger m_logger;
    Paths m_paths;
};

const char* browserTrustOutcomeName(BrowserTrust::Outcome outcome);

} // namespace yul
