/*
 * Puts the relay CA into the browsers' NSS databases by running certutil. trustRelayCa calls
 * trustIn on ~/.pki/nssdb, creating it if needed, then on each Firefox profile that already holds
 * cert9.db. trustIn requires the CA file to hold one PEM certificate and compares it with what the
 * database stores under kNickname. It then either checks and repairs the stored certificate's
 * trust flags, or deletes what is stored and adds the file. Every certutil run goes through the
 * certutil helper, which spawns the program synchronously and captures its output.
 */
#include "desktop/browsertrust.h"

#include "common/deployment.h"
#include "win/useraccount.h"

#include <boost/filesystem/operations.hpp>
#include <glib.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = boost::filesystem;

namespace yul {

namespace {

// More certificates under our nickname than this is not something we made.
constexpr int kMaxStaleCertificates = 16;

const char kBeginCertificate[] = "-----BEGIN CERTIFICATE-----";
const char kEndCertificate[] = "-----END CERTIFICATE-----";

// The base64 bodies of the PEM certificates in a text, whitespace and line ends
// removed, so that certutil's output and our file compare equal.
std::vector<std::string> certificateBodies(const std::string& text) {
    // Scans from each BEGIN marker to the next END marker; a BEGIN without a following END ends
    // the scan, and the bodies already found are kept.
    std::vector<std::string> bodies;
    size_t at = 0;
    while ((at = text.find(kBeginCertificate, at)) != std::string::npos) {
        // sizeof counts the terminating NUL, so minus one is the marker's length and start lands
        // just past it.
        const size_t start = at + sizeof kBeginCertificate - 1;
        const size_t end = text.find(kEndCertificate, start);
        if (end == std::string::npos)
            break;
        std::string body;
        for (size_t i = start; i < end; ++i)
            if (!g_ascii_isspace(text[i]))
                body += text[i];
        bodies.push_back(body);
        at = end + sizeof kEndCertificate - 1;
    }
    return bodies;
}

// The trust attributes certutil lists for a nickname ("C,,"), empty when not listed.
std::string listedTrust(const std::string& listing, const std::string& nickname) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Example: the line "Tandrel Document Editor relay CA   C,,  " leaves rest as "   C,,  ",
        // so first is 3 and "C,," is returned.
        if (line.compare(0, nickname.size(), nickname) != 0)
            continue;
        std::string rest = line.substr(nickname.size());
        const auto first = rest.find_first_not_of(" \t");
        if (first == std::string::npos || first == 0)
            continue; // a longer nickname that starts with ours
        const auto last = rest.find_last_not_of(" \t\r");
        return rest.substr(first, last - first + 1);
    }
    return std::string();
}

std::string databaseArgument(const fs::path& database) { return "sql:" + database.string(); }

// Changes are made with an empty password read from this file: certutil would
// otherwise ask on the terminal for a database protected by a primary password
// and hold up the agent's start; with it, such a database fails at once.
const char kNoPasswordFile[] = "/dev/null";

} // namespace

BrowserTrust::Paths BrowserTrust::defaultPaths() {
    Paths paths;
    paths.home = win::homeDirectory();
    paths.caFile = Deployment::instance().relayCaFile;
    paths.certutil = "certutil";
    return paths;
}

BrowserTrust::BrowserTrust(Paths paths)
    : m_logger(log4cplus::Logger::getInstance("BrowserTrust")), m_paths(std::move(paths)) {}

fs::path BrowserTrust::sharedDatabase() const { return m_paths.home / ".pki" / "nssdb"; }

std::vector<fs::path> BrowserTrust::firefoxDatabases() const {
    std::vector<fs::path> databases;
    const fs::path root = m_paths.home / ".mozilla" / "firefox";
    boost::system::error_code ec;
    // A missing ~/.mozilla/firefox sets ec and yields no databases; an error during iteration
    // keeps what was found so far.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        boost::system::error_code statError;
        // A stat error on one entry only skips that entry; a profile counts only if cert9.db is
        // already a regular file.
        if (fs::is_directory(it->path(), statError) && fs::is_regular_file(it->path() / "cert9.db", statError))
            databases.push_back(it->path());
    }
    // Sorted so the outcomes come back in a stable order, since directory_iterator promises none.
    std::sort(databases.begin(), databases.end());
    return databases;
}

std::vector<BrowserTrust::Outcome> BrowserTrust::trustRelayCa() {
    std::vector<Outcome> outcomes;
    // Without a home folder no database is visited, so the result is empty rather than holding
    // Failed.
    if (m_paths.home.empty()) {
        LOG4CPLUS_WARN(m_logger, "No home folder: the browsers' trust in the relay is left as it is");
        return outcomes;
    }
    // The shared database comes first and is the only one created when missing.
    outcomes.push_back(trustIn(sharedDatabase(), true));
    for (const fs::path& profile : firefoxDatabases())
        outcomes.push_back(trustIn(profile, false));
    return outcomes;
}

BrowserTrust::Outcome BrowserTrust::trustIn(const fs::path& database, bool create) {
    const std::string caFile = m_paths.caFile.string();
    if (caFile.empty()) {
        LOG4CPLUS_WARN(m_logger, "No relay CA is configured (RelayCaFile): browsers are not told to trust the relay");
        return Outcome::Failed;
    }
    std::ifstream in(caFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> ours = certificateBodies(text.str());
    // `in` is left failed when the file cannot be opened; an empty file, or one with several
    // certificates, fails the size test.
    if (!in || ours.size() != 1) {
        LOG4CPLUS_WARN_FMT(m_logger, "The relay CA %s cannot be read as one PEM certificate", caFile.c_str());
        return Outcome::Failed;
    }

    boost::system::error_code ec;
    if (!fs::exists(database / "cert9.db", ec)) {
        if (!create) {
            LOG4CPLUS_WARN_FMT(m_logger, "No NSS database in %s", database.string().c_str());
            return Outcome::Failed;
        }
        if (!createDatabase(database))
            return Outcome::Failed;
    }

    const std::string db = databaseArgument(database);
    Outcome outcome = Outcome::Added;
    std::string stored;
    // Quiet because certutil fails when nothing is stored under the nickname, the usual first run;
    // outcome then stays Added and the add below runs.
    if (certutil({"-L", "-d", db, "-n", kNickname, "-a"}, &stored, true)) {
        const std::vector<std::string> bodies = certificateBodies(stored);
        // The very same certificate, stored once, only needs its trust checked; a different one,
        // or several under the nickname, goes to the deletion below.
        if (bodies.size() == 1 && bodies.front() == ours.front()) {
            std::string listing;
            if (!certutil({"-L", "-d", db}, &listing))
                return Outcome::Failed;
            // Any trust string but exactly "C,,", the empty string included, is rewritten with -M.
            if (listedTrust(listing, kNickname) == kTrustFlags) {
                LOG4CPLUS_DEBUG_FMT(m_logger, "The relay CA is already trusted in %s", database.string().c_str());
                return Outcome::AlreadyTrusted;
            }
            if (!certutil({"-M", "-d", db, "-n", kNickname, "-t", kTrustFlags, "-f", kNoPasswordFile}))
                return Outcome::Failed;
            LOG4CPLUS_INFO_FMT(m_logger, "Trust in the relay CA restored to \"%s\" in %s", kTrustFlags,
                               database.string().c_str());
            return Outcome::TrustRestored;
        }
        // An older identity's authority (the package was installed again): it is
        // useless now, so it makes way for the current one.
        int deleted = 0;
        // Each -D deletes one certificate under the nickname; the loop stops at the first failure
        // (none left) or after kMaxStaleCertificates.
        while (deleted < kMaxStaleCertificates &&
               certutil({"-D", "-d", db, "-n", kNickname, "-f", kNoPasswordFile}, nullptr, true))
            ++deleted;
        LOG4CPLUS_INFO_FMT(m_logger, "Removed %d earlier relay CA certificate(s) from %s", deleted,
                           database.string().c_str());
        outcome = Outcome::Replaced;
    }
    // Reached for a nickname with nothing stored or after the deletions; -i takes the certificate
    // from the CA file itself.
    if (!certutil({"-A", "-d", db, "-n", kNickname, "-t", kTrustFlags, "-i", caFile, "-f", kNoPasswordFile}))
        return Outcome::Failed;
    LOG4CPLUS_INFO_FMT(m_logger, "Added the relay CA %s to %s with trust \"%s\"", caFile.c_str(),
                       database.string().c_str(), kTrustFlags);
    return outcome;
}

bool BrowserTrust::createDatabase(const fs::path& database) {
    // The folders are private, as Chromium makes them.
    boost::system::error_code ec;
    // Parent first, so ~/.pki exists before nssdb is made in it; the home folder itself is never
    // created.
    for (const fs::path& folder : {database.parent_path(), database}) {
        if (fs::exists(folder, ec))
            continue;
        if (!fs::create_directory(folder, ec) && ec) {
            LOG4CPLUS_WARN_FMT(m_logger, "Cannot create %s: %s", folder.string().c_str(), ec.message().c_str());
            return false;
        }
        fs::permissions(folder, fs::owner_all, ec);
    }
    if (!certutil({"-N", "-d", databaseArgument(database), "--empty-password"}))
        return false;
    LOG4CPLUS_INFO_FMT(m_logger, "Created the NSS database %s", database.string().c_str());
    return true;
}

bool BrowserTrust::certutil(const std::vector<std::string>& arguments, std::string* output, bool quiet) {
    std::vector<gchar*> argv;
    // argv borrows the strings' buffers, which outlive the spawn because g_spawn_sync returns only
    // after the child has exited.
    argv.push_back(const_cast<gchar*>(m_paths.certutil.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);

    // stdin stays /dev/null as well.
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // SEARCH_PATH finds certutil through PATH; stdout and stderr are captured whole.
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                  &status, &error);
    const std::string errorText = err ? err : "";
    if (output)
        *output = out ? out : "";
    g_free(out);
    g_free(err);
    if (!ran) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot run %s: %s", m_paths.certutil.c_str(), error ? error->message : "");
        if (error)
            g_error_free(error);
        return false;
    }
    // A non-zero exit or death by signal fails; only the first argument, the command such as -A,
    // is logged with certutil's stderr.
    if (!g_spawn_check_wait_status(status, nullptr)) {
        if (!quiet)
            LOG4CPLUS_WARN_FMT(m_logger, "%s %s failed: %s", m_paths.certutil.c_str(), arguments.front().c_str(),
                               errorText.c_str());
        return false;
    }
    return true;
}

} // namespace yul
