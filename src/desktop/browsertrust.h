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
//
// On Windows the browsers (Edge, Chrome, and Firefox with the system's roots)
// trust the system's certificate stores. A program cannot add to the user's root
// store without asking the user, so the installer puts the authority into the
// machine's root store (LocalMachine ROOT); trustRelayCa only checks that the
// very certificate of the RelayCaFile is there (AlreadyTrusted) and logs a
// warning when it is not (Failed). The NSS databases are Linux's alone: Windows
// defines none of the members marked "NSS" and uses only Paths::caFile.
class BrowserTrust {
public:
    // NSS: the name the authority is stored under in every database.
    static constexpr const char* kNickname = "Tandrel Document Editor relay CA";
    // NSS: SSL server authentication only: no e-mail, no code signing.
    static constexpr const char* kTrustFlags = "C,,";

    struct Paths {
        boost::filesystem::path home;   // the user's home folder
        boost::filesystem::path caFile; // the relay's CA certificate (PEM)
        std::string certutil;           // the certutil program (searched in PATH)
    };
    // $HOME (else the user's home from the user database), the deployment's
    // RelayCaFile, "certutil". On Windows the profile folder, RelayCaFile and
    // no certutil.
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
    // On Windows one outcome: the machine root store's.
    std::vector<Outcome> trustRelayCa();
    // NSS: one database folder; with create a missing database is made first
    // (empty password), otherwise a folder without a database fails.
    Outcome trustIn(const boost::filesystem::path& database, bool create);

    // NSS: ~/.pki/nssdb
    boost::filesystem::path sharedDatabase() const;
    // NSS: Firefox profile folders that hold an NSS database (cert9.db), sorted.
    std::vector<boost::filesystem::path> firefoxDatabases() const;

private:
    // NSS: runs certutil; false when it could not run or failed (logged unless quiet).
    bool certutil(const std::vector<std::string>& arguments, std::string* output = nullptr, bool quiet = false);
    // NSS
    bool createDatabase(const boost::filesystem::path& database);

    log4cplus::Logger m_logger;
    Paths m_paths;
};

const char* browserTrustOutcomeName(BrowserTrust::Outcome outcome);

} // namespace yul
