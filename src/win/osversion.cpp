#include "osversion.h"

namespace win {

std::string windowsVersionName(uint32_t major, uint32_t minor, uint32_t productType) {
    struct Name {
        uint32_t major, minor;
        const char* workstation;
        const char* other;
    };
    static const Name names[] = {
        {6, 0, "Vista", "Server 2008"}, {6, 1, "7", "Server 2008 R2"}, {6, 2, "8", "Server 2012"},
        {6, 3, "8.1", "Server 2012 R2"}, {10, 0, "10", "Server 2016"},
    };
    for (const Name& name : names)
        if (name.major == major && name.minor == minor)
            return productType == PRODUCT_TYPE_WORKSTATION ? name.workstation : name.other;
    return std::to_string(major) + "." + std::to_string(minor);
}

} // namespace win
