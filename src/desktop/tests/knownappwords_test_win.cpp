// The applications this desktop knows: those that register their open
// documents in the Running Object Table, which LibreOffice does not.
#include "desktop/isknownappextension.h"

#include <gtest/gtest.h>

TEST(KnownApplicationHere, LibreOfficeIsNotKnown)
{
    EXPECT_FALSE(yul::isKnownAppName("LibreOffice Writer"));
    EXPECT_FALSE(yul::isKnownAppName("LibreOffice Calc"));
    EXPECT_TRUE(yul::isKnownAppName("Microsoft Office Word"));
}
