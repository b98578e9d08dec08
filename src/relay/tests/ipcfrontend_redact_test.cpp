#include "relay/ipcfrontend.h"

#include <gtest/gtest.h>

using yul::IpcFrontEnd;

TEST(IpcFrontEndRedaction, HidesTheAuthTokenOnly) {
    struct Case {
        const char* message;
        const char* logged;
    } cases[] = {
        {R"({"commandId":"7","event":"openDocument","params":{"docId":"42","authToken":"s3cr3t"}})",
         R"({"commandId":"7","event":"openDocument","params":{"docId":"42","authToken":"***"}})"},
        // escaped token text is hidden as well
        {R"({"params":{"authToken":"a\"b\u0041"}})", R"({"params":{"authToken":"***"}})"},
        // a message without a token is logged as it came
        {R"({"agentApiVersion":{"min":1,"max":2},"frontEndVersion":2})",
         R"({"agentApiVersion":{"min":1,"max":2},"frontEndVersion":2})"},
        // unreadable text that may hold a token is withheld, other text is kept
        {R"({"params":{"authToken":"s3cr3t")", "***"},
        {"not json", "not json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IpcFrontEnd::redactAuthToken(c.message), c.logged) << c.message;
}
