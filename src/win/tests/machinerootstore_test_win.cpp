// Changing the machine's trusted root store as the installer does: two
// authorities that share their subject name, so that taking one out shows it
// is found by its thumbprint; and a certificate the system cannot read. Under
// wine the store is the prefix's registry.
#include "win/machinerootstore_win.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using win::MachineRootStore;
using Outcome = MachineRootStore::Change::Outcome;

// Self-signed, both "CN=Tandrel machine root store test"; no other test uses them.
const char kFirstPem[] = R"(-----BEGIN CERTIFICATE-----
MIIBqDCCAU+gAwIBAgIUfTIlpzB8J8uZ5ue4KnxTBum0mdswCgYIKoZIzj0EAwIw
KjEoMCYGA1UEAwwfVGFuZHJlbCBtYWNoaW5lIHJvb3Qgc3RvcmUgdGVzdDAeFw0y
NjEyMTQxMDQwMDlaFw0zNjEyMTExMDQwMDlaMCoxKDAmBgNVBAMMH1RhbmRyZWwg
bWFjaGluZSByb290IHN0b3JlIHRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC
AAQTztssfcpV5UVByyDNH/JdelfCbIKodst4rv6SyNU/BGV4lH+KJkMBZyvNrqBE
lIqJu4rY27gUv9XqQMvT5sBGo1MwUTAdBgNVHQ4EFgQURcStbOt3NAjRSsQA+vkc
y/yyNzMwHwYDVR0jBBgwFoAURcStbOt3NAjRSsQA+vkcy/yyNzMwDwYDVR0TAQH/
BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiEAldLev71aZ0XQqfzItXhtLHeucVXK
9O2oSV88wLHo8NECHxjnVAgg/ju3NyTtp4FVZ03esk4NivbPWIf+md8VPVc=
-----END CERTIFICATE-----
)";
const char kSecondPem[] = R"(-----BEGIN CERTIFICATE-----
MIIBqjCCAU+gAwIBAgIUNXtEJWKTAaTzAkM4BFl9ZY2CWf8wCgYIKoZIzj0EAwIw
KjEoMCYGA1UEAwwfVGFuZHJlbCBtYWNoaW5lIHJvb3Qgc3RvcmUgdGVzdDAeFw0y
NjEyMTQxMDQwMDlaFw0zNjEyMTExMDQwMDlaMCoxKDAmBgNVBAMMH1RhbmRyZWwg
bWFjaGluZSByb290IHN0b3JlIHRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC
AAQ47pWKhGBhYFK41ctZ8fPXif/ZJVDaSvact7rVUg22doLc7JiqAS9bJaI68rLc
L/xiimNmXcm6zRKufxYklhj7o1MwUTAdBgNVHQ4EFgQUo1ErIBRNxnVlL9LjH4Xq
AqEdj/4wHwYDVR0jBBgwFoAUo1ErIBRNxnVlL9LjH4XqAqEdj/4wDwYDVR0TAQH/
BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEA+yptfmGyslcIZ9UrCnxihBl0OWa9
hhtmZ4Dx7bZ3OOsCIQCm3dAhoGgFik9uXqYVNV1aN2OtSj/OHH4Vyy9rs45tdQ==
-----END CERTIFICATE-----
)";

// Takes the certificates out again whatever the test did.
class Cleanup {
public:
    // Holds its own copies of the certificates to take out.
    explicit Cleanup(std::vector<MachineRootStore::Certificate> certificates)
        : m_certificates(std::move(certificates)) {}
    // Runs however the test leaves, including an ASSERT's early return, so a failing run does not
    // leave the test authorities in the machine store. remove's result is ignored because taking
    // out an absent certificate is no error.
    ~Cleanup() {
        for (const MachineRootStore::Certificate& certificate : m_certificates)
            MachineRootStore::remove(certificate);
    }

private:
    std::vector<MachineRootStore::Certificate> m_certificates;
};

TEST(MachineRootStoreTest, AddsAndRemovesThatVeryCertificate) {
    const MachineRootStore::Certificate first = MachineRootStore::fromPem(kFirstPem);
    const MachineRootStore::Certificate second = MachineRootStore::fromPem(kSecondPem);
    // An empty result means fromPem could not read the text, and going on would test nothing.
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // The guard is built before the first store check, so even the "left from an earlier run"
    // failure removes the leftovers for the next run.
    const Cleanup cleanup({first, second});
    // A fresh MachineRootStore is made for each check, so each contains call sees the store as it
    // is at that moment.
    ASSERT_FALSE(MachineRootStore().contains(first)) << "left from an earlier run";

    // Only done() is checked, not a particular outcome; the third add repeats first to show that a
    // duplicate is accepted.
    EXPECT_TRUE(MachineRootStore::add(first).done());
    EXPECT_TRUE(MachineRootStore::add(second).done());
    EXPECT_TRUE(MachineRootStore::add(first).done()) << "adding what is there is no error";
    EXPECT_TRUE(MachineRootStore().contains(first));
    EXPECT_TRUE(MachineRootStore().contains(second));

    // Removing first must leave second in place even though both carry the same subject name.
    EXPECT_TRUE(MachineRootStore::remove(first).done());
    EXPECT_FALSE(MachineRootStore().contains(first));
    EXPECT_TRUE(MachineRootStore().contains(second)) << "the one of the same name stays";
    // A second removal of first must also report done.
    EXPECT_TRUE(MachineRootStore::remove(first).done()) << "taking out what is not there is no error";
    EXPECT_TRUE(MachineRootStore::remove(second).done());
    EXPECT_FALSE(MachineRootStore().contains(second));
}

TEST(MachineRootStoreTest, ACertificateTheSystemCannotReadIsRefusedWithTheSystemsError) {
    // A DER sequence that holds an integer, no certificate.
    const MachineRootStore::Certificate notACertificate = {0x30, 0x03, 0x02, 0x01, 0x01};
    // Each case names the operation for the trace, points to the static change function and gives
    // the outcome expected for the unreadable bytes.
    struct Case {
        const char* name;
        MachineRootStore::Change (*change)(const MachineRootStore::Certificate&);
        Outcome expected;
    };
    // The same bytes lead to different outcomes: Failed for add and CannotRead for remove.
    const Case cases[] = {
        {"add", &MachineRootStore::add, Outcome::Failed},
        {"remove", &MachineRootStore::remove, Outcome::CannotRead},
    };
    for (const Case& c : cases) {
        // Both cases share the same checks, so the trace names the case in any failure message.
        SCOPED_TRACE(c.name);
        const MachineRootStore::Change change = c.change(notACertificate);
        EXPECT_EQ(change.outcome, c.expected);
        EXPECT_FALSE(change.done());
        // error carries the system's code, and a nonzero value gives the caller something to
        // report.
        EXPECT_NE(change.error, 0ul) << "the caller reports the system's error";
    }
}

} // namespace
