/*
 * Checks windowsVersionName against a table of versions and product types. It covers workstation
 * and server names and a domain controller mapped to the server name. Numbers outside the known
 * range come back as "major.minor".
 */
#include "win/osversion.h"

#include <gtest/gtest.h>

TEST(OsVersion, WindowsVersionNamesFollowTheProductType) {
    struct Case {
        uint32_t major, minor, productType;
        const char* name;
    };
    const Case cases[] = {
        {6, 0, win::PRODUCT_TYPE_WORKSTATION, "Vista"},
        {6, 1, win::PRODUCT_TYPE_WORKSTATION, "7"},
        {6, 2, win::PRODUCT_TYPE_WORKSTATION, "8"},
        {6, 3, win::PRODUCT_TYPE_WORKSTATION, "8.1"},
        {10, 0, win::PRODUCT_TYPE_WORKSTATION, "10"},
        {6, 0, win::PRODUCT_TYPE_SERVER, "Server 2008"},
        {6, 1, win::PRODUCT_TYPE_SERVER, "Server 2008 R2"},
        {6, 2, win::PRODUCT_TYPE_SERVER, "Server 2012"},
        {10, 0, win::PRODUCT_TYPE_SERVER, "Server 2016"},
        // A domain controller is a server.
        {6, 3, win::PRODUCT_TYPE_DOMAIN_CONTROLLER, "Server 2012 R2"},
        {5, 1, win::PRODUCT_TYPE_WORKSTATION, "5.1"},
        {11, 12, win::PRODUCT_TYPE_SERVER, "11.12"},
    };
    // The table has no case names, so the streamed numbers identify the failing entry.
    for (const Case& c : cases)
        EXPECT_EQ(win::windowsVersionName(c.major, c.minor, c.productType), c.name)
            << c.major << "." << c.minor << " type " << c.productType;
}
