// The applications this desktop knows beyond the office-style ones everywhere.
#include "desktop/isknownappextension.h"

#include <gtest/gtest.h>

TEST(KnownApplicationHere, LibreOfficeIsKnown)
{
    EXPECT_TRUE(yul::isKnownAppName("LibreOffice Writer"));
    EXPECT_TRUE(yul::isKnownAppName("LibreOffice Calc"));
    EXPECT_FALSE(yul::isKnownAppName("libreoffice writer"));
}
