#pragma once

#include <log4cplus/logger.h>

#include <string>
#include <vector>

namespace win {

// The machine's trusted root authorities: the LocalMachine ROOT system store, in
// which an installer puts an authority that every program and browser of the
// machine is to trust. Opened read-only; a store that cannot be opened is logged
// and holds nothing.
class MachineRootStore {
public:
    using Certificate = std::vector<unsigned char>; // DER

    MachineRootStore();
    ~MachineRootStore();
    MachineRootStore(const MachineRootStore&) = delete;
    MachineRootStore& operator=(const MachineRootStore&) = delete;

    bool isOpen() const { return m_store != nullptr; }
    // Whether the very certificate is there (same SHA-1 thumbprint, not merely
    // the same subject name).
    bool contains(const Certificate& certificate) const;
    // Every certificate of the store.
    std::vector<Certificate> certificates() const;

    // The certificate of a PEM text that holds exactly one "CERTIFICATE" block;
    // empty when there is none, more than one, or it cannot be decoded.
    static Certificate fromPem(const std::string& pem);
    // The SHA-1 thumbprint as Windows shows it (40 upper-case hexadecimal
    // digits); empty for a certificate that cannot be read.
    static std::string thumbprint(const Certificate& certificate);

private:
    log4cplus::Logger m_logger;
    void* m_store = nullptr; // HCERTSTORE
};

} // namespace win
