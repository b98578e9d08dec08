// The relay's authority in the machine's trusted root store, which the
// installer fills and the agent only checks: certificates made here with
// OpenSSL, put into and left out of the store of the machine (under wine, the
// prefix's registry).
#include "desktop/browsertrust.h"

#include "common/tests/scratchfolder.h"
#include "logging/tests/logcapture.h"
#include "win/machinerootstore_win.h"
#include "win/tests/scopedrootcertificate_win.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using yul::BrowserTrust;
using Outcome = BrowserTrust::Outcome;

// A self-signed authority with a fresh key: two calls with one name give two
// different certificates with the same subject.
std::string makeCaPem(const std::string& commonName)
{
    // Returns empty when the key or certificate cannot be made or signing fails; callers assert
    // the result is not empty.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        return {};
    // Sixteen random bytes form the serial. Clearing the top bit of the first byte keeps the
    // number positive, because DER integers are signed.
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()));
    // Version value 2 means X.509 v3, which the extension below needs.
    X509_set_version(cert.get(), 2);
    // Valid from now for one day, 24 * 3600 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Issuer equals subject: the certificate is self-signed with its own key.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    // No configuration database is needed, and issuer and subject in the context are both this
    // certificate.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // critical,CA:TRUE marks the certificate as an authority.
    X509_EXTENSION* ca = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert.get(), ca, -1);
    X509_EXTENSION_free(ca);
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        return {};
    // data points into the memory BIO, so it is copied into the returned string before out frees
    // the BIO.
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(out.get(), cert.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

// Default paths with only the authority file changed.
BrowserTrust::Paths pathsFor(const fs::path& caFile)
{
    BrowserTrust::Paths paths = BrowserTrust::defaultPaths();
    paths.caFile = caFile;
    return paths;
}

class BrowserTrustWinTest : public ::testing::Test {
protected:
    const yul::test::TempFolder m_folder{"browsertrust"};
};

TEST_F(BrowserTrustWinTest, TheRelayCaCountsOnlyWhenThatVeryCertificateIsInTheMachineRootStore)
{
    // Two authorities with one subject name but different keys, so only the exact certificate, not
    // its name, can tell them apart.
    const std::string ca = makeCaPem("Tandrel Document Editor relay CA (test)");
    const std::string sameName = makeCaPem("Tandrel Document Editor relay CA (test)");
    ASSERT_FALSE(ca.empty());
    ASSERT_FALSE(sameName.empty());
    // A name beyond ASCII, as an installation folder may have.
    const fs::path caFile = m_folder.path() / "Zertifizierungsstelle \xC3\xBC.pem";
    yul::test::writeFile(caFile, ca);
    // Checked for 40 characters before it is built into the expected log lines.
    const std::string thumbprint = win::MachineRootStore::thumbprint(win::MachineRootStore::fromPem(ca));
    ASSERT_EQ(40u, thumbprint.size());

    struct Case {
        const char* name;
        const std::string* installed; // what the installer put into the store, if anything
        Outcome outcome;
        std::string logged;
    };
    const Case cases[] = {
        {"nothing installed", nullptr, Outcome::Failed,
         "WARN The relay CA " + caFile.string() + " (thumbprint " + thumbprint +
             ") is not in the machine's trusted root store: browsers will refuse the relay until it is installed "
             "there"},
        {"another authority with the same name installed", &sameName, Outcome::Failed,
         "is not in the machine's trusted root store"},
        {"the relay CA installed", &ca, Outcome::AlreadyTrusted,
         "DEBUG The relay CA (thumbprint " + thumbprint + ") is in the machine's trusted root store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<win::test::ScopedRootCertificate> installed;
        if (c.installed) {
            // The row's certificate goes into the machine store for this row only, and present()
            // confirms it got there.
            installed = std::make_unique<win::test::ScopedRootCertificate>(*c.installed);
            ASSERT_TRUE(installed->present());
        }
        LogCapture log("BrowserTrust");
        // Exactly one outcome, for the one machine store this platform checks.
        EXPECT_EQ(std::vector<Outcome>{c.outcome}, BrowserTrust(pathsFor(caFile)).trustRelayCa());
        EXPECT_TRUE(log.containsText(c.logged));
        // The agent only looks: the store is as the installer left it.
        EXPECT_EQ(c.installed == &ca, win::MachineRootStore().contains(win::MachineRootStore::fromPem(ca)));
    }
    // Every row began with the store as the machine had it.
    EXPECT_FALSE(win::MachineRootStore().contains(win::MachineRootStore::fromPem(ca)));
}

// The authority really is in the store, so each Failed shows the file was rejected before any
// lookup.
TEST_F(BrowserTrustWinTest, ACaFileThatIsNotOneCertificateIsLoggedAndNotLookedFor)
{
    const std::string ca = makeCaPem("Tandrel Document Editor relay CA (test)");
    const win::test::ScopedRootCertificate installed(ca);
    ASSERT_TRUE(installed.present());
    // The valid PEM padded with newlines to 1024 * 1024 + 1 = 1048577 bytes: readable apart from
    // size, so it fails on size alone.
    std::string larger = ca;
    larger.resize(1024 * 1024 + 1, '\n');

    struct Case {
        const char* name;
        const char* file;     // empty: no RelayCaFile configured
        std::string content;  // written unless empty
        const char* logged;
    };
    const Case cases[] = {
        {"no RelayCaFile", "", "", "WARN No relay CA is configured (RelayCaFile)"},
        {"missing file", "missing.pem", "", "cannot be read as one PEM certificate"},
        {"two certificates", "two.pem", ca + ca, "cannot be read as one PEM certificate"},
        {"not base64", "garbage.pem", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n",
         "cannot be read as one PEM certificate"},
        {"larger than 1 MiB", "large.pem", larger, "cannot be read as one PEM certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty name gives an empty path, which is the unconfigured RelayCaFile case.
        const fs::path file = *c.file ? m_folder.path() / c.file : fs::path();
        // The missing-file row has no content, so nothing is written and its path does not exist.
        if (!c.content.empty())
            yul::test::writeFile(file, c.content);
        LogCapture log("BrowserTrust");
        EXPECT_EQ(std::vector<Outcome>{Outcome::Failed}, BrowserTrust(pathsFor(file)).trustRelayCa());
        EXPECT_TRUE(log.containsText(c.logged));
    }
}

} // namespace
