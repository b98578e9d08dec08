/*
 * Maps each BrowserTrust outcome to a short lowercase name; Failed, and any value outside the
 * enum, fall through the switch to "failed".
 */
#include "desktop/browsertrust.h"

namespace yul {

const char* browserTrustOutcomeName(BrowserTrust::Outcome outcome) {
    switch (outcome) {
    case BrowserTrust::Outcome::Added:
        return "added";
    case BrowserTrust::Outcome::Replaced:
        return "replaced";
    case BrowserTrust::Outcome::TrustRestored:
        return "trust restored";
    case BrowserTrust::Outcome::AlreadyTrusted:
        return "already trusted";
    case BrowserTrust::Outcome::Failed:
        break;
    }
    return "failed";
}

} // namespace yul
