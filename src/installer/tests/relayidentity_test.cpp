#include "installer/relayidentity.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

using namespace yul;

namespace {

std::unique_ptr<X509, decltype(&X509_free)> certificate(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free};
}

// Made once: RSA keys take their time.
const RelayIdentity::Files& identity() {
    static const RelayIdentity::Files files = [] {
        RelayIdentity::Files made;
        EXPECT_TRUE(RelayIdentity().make({"relay.tandrel.example", "eu.tandrel.example"}, made));
        return made;
    }();
    return files;
}

} // namespace

TEST(RelayIdentityTest, HoldsForItsHostsUntilItsLastDays) {
    const RelayIdentity::Files& files = identity();
    const RelayIdentity checker;
    struct Case {
        const char* host;
        int days;
        bool lasts;
    } cases[] = {
        {"relay.tandrel.example", 60, true},
        {"relay.tandrel.example", RelayIdentity::kCertificateDays - 1, true},
        {"relay.tandrel.example", RelayIdentity::kCertificateDays + 1, false},
        {"eu.tandrel.example", 60, true},
        {"localhost", 60, true},
        {"other.tandrel.example", 60, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checker.lasts(files, c.host, c.days), c.lasts) << c.host << " " << c.days;
}

TEST(RelayIdentityTest, AKeyThatDoesNotOpenOrAForeignAuthorityIsNotKept) {
    const RelayIdentity::Files& files = identity();
    const RelayIdentity checker;
    RelayIdentity::Files wrongPass = files;
    wrongPass.passPhrase[0] = wrongPass.passPhrase[0] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(checker.lasts(wrongPass, "relay.tandrel.example", 60));
    RelayIdentity::Files incomplete = files;
    incomplete.caPem.clear();
    EXPECT_FALSE(checker.lasts(incomplete, "relay.tandrel.example", 60));

    RelayIdentity::Files other;
    ASSERT_TRUE(checker.make({"relay.tandrel.example"}, other));
    RelayIdentity::Files mixed = files;
    mixed.caPem = other.caPem;
    EXPECT_FALSE(checker.lasts(mixed, "relay.tandrel.example", 60));
    EXPECT_NE(other.passPhrase, files.passPhrase);
}

TEST(RelayIdentityTest, TheAuthorityVouchesOnlyForTheRelaysNames) {
    const RelayIdentity::Files& files = identity();
    auto authority = certificate(files.caPem);
    ASSERT_TRUE(authority);
    EXPECT_EQ(X509_check_ca(authority.get()), 1);
    int critical = 0;
    auto* constraints = static_cast<NAME_CONSTRAINTS*>(
        X509_get_ext_d2i(authority.get(), NID_name_constraints, &critical, nullptr));
    ASSERT_NE(constraints, nullptr);
    EXPECT_EQ(critical, 1);
    // Both relay names, localhost and 127.0.0.1; nothing excluded (so nothing else allowed).
    EXPECT_EQ(sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees), 4);
    EXPECT_EQ(constraints->excludedSubtrees, nullptr);
    NAME_CONSTRAINTS_free(constraints);

    EXPECT_EQ(files.keyPem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(files.passPhrase.size(), 44u);
    EXPECT_EQ(files.passPhrase.find('\n'), std::string::npos);
    // The chain: the relay certificate, then the authority.
    EXPECT_EQ(files.chainPem.substr(files.chainPem.size() - files.caPem.size()), files.caPem);
}

TEST(RelayIdentityTest, RefusesWhatIsNotAHostName) {
    RelayIdentity::Files files;
    for (const char* bad : {"", ".tandrel.example", "tandrel.example.", "a b", "a,DNS:evil.example", "a/b"})
        EXPECT_FALSE(RelayIdentity().make({"relay.tandrel.example", bad}, files)) << bad;
    EXPECT_FALSE(RelayIdentity().make({}, files));
    EXPECT_TRUE(files.caPem.empty());
}
