/*
 * Keeps this machine's relay identity as four files in one folder and manages its authority
 * certificate in the machine's trusted root store. `read` loads each file, and a file that is
 * missing, cannot be opened or is too large comes back empty. `write` replaces each file through a
 * temporary file and a rename, with the key and the pass phrase first and owner-only access on
 * them. `trust` and `distrust` convert the PEM text to DER and call `MachineRootStore`. `remove`
 * takes out the authority found in `ca.pem` before it deletes the files, since deleting first
 * would leave nothing to identify the certificate.
 */
#include "installer/machineidentity_win.h"

#include "common/ownerdacl_win.h"
#include "win/machinerootstore_win.h"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/convert.hpp>
#include <log4cplus/loggingmacros.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <windows.h>

#include <memory>
#include <vector>

namespace fs = boost::filesystem;

namespace yul {

namespace {

constexpr const char* kCaFile = "ca.pem";
constexpr const char* kChainFile = "relay-chain.pem";
constexpr const char* kKeyFile = "relay.key";
constexpr const char* kPassFile = "relay.pass";
// Larger files are not ours.
constexpr uintmax_t kMaxFileSize = 64 * 1024;

using Outcome = win::MachineRootStore::Change::Outcome;

// The DER form of the first certificate of a PEM text; empty when it has none.
std::vector<unsigned char> derOf(const std::string& pem) {
    // The empty vector is returned on each failure path.
    std::vector<unsigned char> der;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    if (!certificate)
        return der;
    // The first `i2d_X509` call, with a null output, only measures the size. The second writes
    // into the sized buffer and moves `out` past the bytes it wrote.
    const int size = i2d_X509(certificate.get(), nullptr);
    if (size <= 0)
        return der;
    der.resize(static_cast<size_t>(size));
    unsigned char* out = der.data();
    i2d_X509(certificate.get(), &out);
    return der;
}

} // namespace

MachineIdentity::MachineIdentity(const fs::path& folder)
    : m_logger(log4cplus::Logger::getInstance("MachineIdentity")), m_folder(folder) {}

RelayIdentity::Files MachineIdentity::read() const {
    // Each file is read whole in 4096-byte chunks. Other readers may share it while it is read,
    // but no writer may.
    auto load = [this](const char* name) {
        std::string content;
        const std::wstring path = (m_folder / name).wstring();
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return content;
        char buffer[4096];
        DWORD got = 0;
        // The loop ends at end of file (`got` is 0) or on a read error. Content above
        // `kMaxFileSize` is discarded, so the file counts as missing.
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            content.append(buffer, got);
            if (content.size() > kMaxFileSize) {
                LOG4CPLUS_WARN_FMT(m_logger, "%s is too long to be ours", name);
                content.clear();
                break;
            }
        }
        CloseHandle(file);
        return content;
    };
    RelayIdentity::Files files;
    files.caPem = load(kCaFile);
    files.chainPem = load(kChainFile);
    files.keyPem = load(kKeyFile);
    files.passPhrase = load(kPassFile);
    return files;
}

bool MachineIdentity::writeFile(const std::string& name, const std::string& content, bool secret) const {
    const std::wstring target = (m_folder / name).wstring();
    // The temporary file sits in the same folder under a dotted name, for example
    // ".relay.key.next", so the rename stays within one volume. `CREATE_ALWAYS` truncates any file
    // left over from an earlier attempt.
    const std::wstring next = (m_folder / ("." + name + ".next")).wstring();
    // `WRITE_DAC` is requested so that `OwnerDacl::applyTo` can change the access list through
    // this handle. A share mode of 0 keeps other processes out while the file is written.
    HANDLE file = CreateFileW(next.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create %s (error %lu)", name.c_str(), GetLastError());
        return false;
    }
    // The secret is closed to others before a byte of it is written.
    bool ok = !secret || OwnerDacl::applyTo(file, false);
    if (!ok)
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot restrict %s to its owner (error %lu)", name.c_str(), GetLastError());
    DWORD written = 0;
    // The whole content must go out in one call; a short write counts as a failure.
    if (ok && !(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                written == content.size())) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot write %s (error %lu)", name.c_str(), GetLastError());
        ok = false;
    }
    // The flush runs even after a failure so the handle is closed in the same way. The flush
    // happens before the rename, so the target is only ever replaced by content that is already on
    // disk.
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    // The replacing, write-through move means the target holds either its old content or the
    // complete new content.
    if (ok && !MoveFileExW(next.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot put %s in place (error %lu)", name.c_str(), GetLastError());
        ok = false;
    }
    // On any failure the temporary file is deleted and the target is left as it was.
    if (!ok)
        DeleteFileW(next.c_str());
    return ok;
}

bool MachineIdentity::write(const RelayIdentity::Files& files) const {
    boost::system::error_code ec;
    // A folder that already exists is not an error.
    fs::create_directories(m_folder, ec);
    if (ec) {
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create %s: %s", m_folder.string().c_str(), ec.message().c_str());
        return false;
    }
    // An agent that sees the new authority finds the new chain beside it.
    return writeFile(kKeyFile, files.keyPem, true) && writeFile(kPassFile, files.passPhrase, true) &&
           writeFile(kChainFile, files.chainPem, false) && writeFile(kCaFile, files.caPem, false);
}

bool MachineIdentity::trust(const std::string& caPem) const {
    const std::vector<unsigned char> der = derOf(caPem);
    // A text with no readable certificate cannot be trusted and gives false.
    if (der.empty()) {
        LOG4CPLUS_ERROR(m_logger, "No authority certificate to trust");
        return false;
    }
    const win::MachineRootStore::Change change = win::MachineRootStore::add(der);
    if (change.outcome == Outcome::CannotOpen)
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot open the machine's root store (error %lu)", change.error);
    else if (!change.done())
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot add the authority to the machine's root store (error %lu)",
                            change.error);
    return change.done();
}

bool MachineIdentity::distrust(const std::string& caPem) const {
    const std::vector<unsigned char> der = derOf(caPem);
    // A text with no certificate, such as a missing `ca.pem` read as empty, leaves nothing to take
    // out, so this counts as success.
    if (der.empty())
        return true;
    const win::MachineRootStore::Change change = win::MachineRootStore::remove(der);
    if (change.outcome == Outcome::CannotOpen)
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot open the machine's root store (error %lu)", change.error);
    else if (change.outcome == Outcome::CannotRead)
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot read the authority certificate (error %lu)", change.error);
    else if (!change.done())
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot take the authority out of the machine's root store (error %lu)",
                            change.error);
    return change.done();
}

bool MachineIdentity::remove() const {
    // A failed `distrust` makes the result false, but the files are still deleted.
    bool ok = distrust(read().caPem);
    for (const char* name : {kCaFile, kChainFile, kKeyFile, kPassFile}) {
        const std::wstring path = (m_folder / name).wstring();
        // A file or folder that is already gone counts as deleted.
        if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
            GetLastError() != ERROR_PATH_NOT_FOUND) {
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot delete %s (error %lu)", name, GetLastError());
            ok = false;
        }
    }
    return ok;
}

} // namespace yul
