// Feeds front-end messages to one protocol object, as one relay connection would.
//
// Input: the first byte picks whether the connection starts with a valid
// handshake (bit 0), whether re-handshakes are allowed (bit 1) and what the
// controller answers (bit 2); the rest is split at line feeds into messages.
#include "agent/iyulipccontroller.h"
#include "agent/iyuluinotification.h"
#include "common/wirejson.h"
#include "frontend/yulfrontendproto.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class NullUiNotification : public yul::IYulUiNotification {
public:
    void showNotification(int, const std::string&) override {}
    void openProgress(const std::string&, int, const std::string&) override {}
    void setProgressRange(const std::string&, int64_t, int64_t) override {}
    void setProgress(const std::string&, int64_t) override {}
    void closeProgress(const std::string&) override {}
    void showAlert(int, const std::string&, ALERT_TYPE) override {}
};

class FuzzController : public yul::IYulIpcController {
public:
    bool result = true;
    bool openDocument(const std::string& url, const std::string&, const std::string&, const std::string&,
                      const std::string&) override
    {
        // Only hosts of the domain table may be opened.
        bool known = false;
        for (const auto& entry : yul::YulFrontEndProto::domainCodes())
            known = known || entry.second == url;
        if (!known)
            abort();
        return result;
    }
    yul::IYulUiNotification& uiNotification() override { return m_notification; }
    void downloadFinished(const boost::shared_ptr<yul::YulFile>&, bool) override {}
    void uploadFinished(const boost::shared_ptr<yul::YulFile>&, bool) override {}
    void lockFinished(const boost::shared_ptr<yul::YulFile>&, bool) override {}
    void unlockFinished(const boost::shared_ptr<yul::YulFile>&, bool) override {}

private:
    NullUiNotification m_notification;
};

void checkReply(const std::string& reply)
{
    if (reply.empty())
        return;
    yul::WireJson::Tree tree;
    if (reply.back() != '\n' || !yul::WireJson::read(reply, tree))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    FuzzController controller;
    controller.result = (mode & 4) != 0;
    yul::YulFrontEndProto proto;
    const bool rehandshake = (mode & 2) != 0;

    if (mode & 1) {
        std::string reply;
        bool close = true;
        proto.process(controller, R"({"agentApiVersion":{"min":1,"max":1},"frontEndVersion":2})", reply, close,
                      rehandshake);
        if (close || !proto.handshakeDone())
            abort();
    }

    size_t begin = 0;
    while (begin <= input.size()) {
        size_t end = input.find('\n', begin);
        if (end == std::string::npos)
            end = input.size();
        const bool before = proto.handshakeDone();
        std::string reply;
        bool close = false;
        proto.process(controller, input.substr(begin, end - begin), reply, close, rehandshake);
        checkReply(reply);
        // Before the handshake nothing but a handshake reply may come back.
        if (!before && !reply.empty() && reply.compare(0, 8, "{\"code\":") != 0)
            abort();
        begin = end + 1;
    }
    return 0;
}
