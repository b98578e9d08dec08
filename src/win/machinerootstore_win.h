#pragma once

#include <log4cplus/logger.h>

#include <string>
#include <vector>

namespace win {

// The machine's trusted root authorities: the LocalMachine ROOT system store, in
// which an installer puts an authority that every program and browser of the
// machine is to trust. Opened read-only; a store that cannot be opened is logged
// and holds nothing. Adding and removing go through the static functions, each
// of which opens the store for writing on its own.
class MachineRootStore {
public:
    using Certificate = std::vector<unsigned char>; // DER

    // What a change of the store came to. `error` is the system's error code of
    // the step that failed.
    struct Change {
        enum class Outcome { Done, CannotOpen, CannotRead, Failed };
        Outcome outcome = Outcome::Done;
        unsigned long error = 0;

        bool done() const { return outcome == Outcome::Done; }
    };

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

    // Puts the certificate among the machine's trusted roots; done as well when
    // it is there already, which is then left as it is. Failed for a
    // certificate the system cannot take.
    static Change add(const Certificate& certificate);
    // Takes the certificate with that very SHA-1 thumbprint out; done as well
    // when it is not there. CannotRead for a certificate that cannot be read.
    static Change remove(const Certificate& certificate);

private:
    log4cplus::Logger m_logger;
    void* m_store = nullptr; // HCERTSTORE
};

} // namespace win
