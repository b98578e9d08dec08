#include "installer/machineidentity_win.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <windows.h>
#include <aclapi.h>
#include <wincrypt.h>

#include <memory>

namespace fs = boost::filesystem;
using namespace yul;

namespace {

class Scratch {
public:
    Scratch() : m_path(fs::temp_directory_path() / fs::unique_path("machineidentity-%%%%%%%%")) {}
    ~Scratch() {
        boost::system::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Whether the machine's trusted roots (the whole system store, as programs see
// it) hold the certificate of a PEM text.
bool machineTrusts(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                            &X509_free);
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"ROOT");
    PCCERT_CONTEXT found = nullptr;
    if (store && size > 0) {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(size));
        found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
        CertFreeCertificateContext(wanted);
    }
    OPENSSL_free(der);
    if (found)
        CertFreeCertificateContext(found);
    if (store)
        CertCloseStore(store, 0);
    return found != nullptr;
}

// Whether anyone but the account, SYSTEM and nobody else is granted the file.
bool openToOthers(const fs::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = file.wstring();
    if (GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return true;
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof world;
    CreateWellKnownSid(WinWorldSid, nullptr, world, &size);
    bool open = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        GetAce(dacl, i, &entry);
        auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, world))
            open = true;
    }
    LocalFree(descriptor);
    return open;
}

} // namespace

TEST(MachineIdentityTest, WritesSecretsForItsOwnerAndTrustsItsAuthorityUntilRemoved) {
    Scratch scratch;
    RelayIdentity::Files files;
    ASSERT_TRUE(RelayIdentity().make({"relay.tandrel.example"}, files));
    const MachineIdentity machine(scratch.path() / "Relay");
    ASSERT_TRUE(machine.write(files));
    const RelayIdentity::Files read = machine.read();
    EXPECT_EQ(read.caPem, files.caPem);
    EXPECT_EQ(read.chainPem, files.chainPem);
    EXPECT_EQ(read.keyPem, files.keyPem);
    EXPECT_EQ(read.passPhrase, files.passPhrase);
    EXPECT_FALSE(openToOthers(scratch.path() / "Relay" / "relay.key"));
    EXPECT_FALSE(openToOthers(scratch.path() / "Relay" / "relay.pass"));
    // No scratch files left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path() / "Relay"), fs::directory_iterator()), 4);

    ASSERT_FALSE(machineTrusts(files.caPem));
    ASSERT_TRUE(machine.trust(files.caPem));
    EXPECT_TRUE(machineTrusts(files.caPem));
    EXPECT_TRUE(machine.trust(files.caPem)) << "trusting twice is no error";

    EXPECT_TRUE(machine.remove());
    EXPECT_FALSE(machineTrusts(files.caPem));
    EXPECT_TRUE(fs::is_empty(scratch.path() / "Relay"));
    EXPECT_TRUE(machine.remove()) << "nothing left to remove is no error";
}
