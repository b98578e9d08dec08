/*
 * Handles one front-end JSON message at a time and produces the reply text and a close flag for
 * the caller. `process` sends every message to `handleHandshake` until a handshake succeeds; after
 * that, messages go to `handleCommand`, and handshakes are accepted again only when the caller
 * allows it. A successful handshake records the front end's version, and that version decides
 * whether a command may choose its domain. Domain codes are looked up in a table that is built
 * once from the `Deployment` singleton and shared by all objects.
 */
#include "frontend/yulfrontendproto.h"

#include "agent/iyulipccontroller.h"
#include "common/deployment.h"
#include "common/utf8text.h"
#include "common/version.h"
#include "common/wirejson.h"

#include <log4cplus/loggingmacros.h>

namespace yul {

YulFrontEndProto::YulFrontEndProto() : m_logger(log4cplus::Logger::getInstance("YulFrontEndProto")) {}

// A function-local static is built on the first call only, so later changes to the deployment
// values are not seen.
const YulFrontEndProto::DomainCodes& YulFrontEndProto::domainCodes()
{
    static const DomainCodes codes = makeDomainCodes(Deployment::instance());
    return codes;
}

YulFrontEndProto::DomainCodes YulFrontEndProto::makeDomainCodes(const Deployment& deployment)
{
    return DomainCodes{{"us", deployment.hostUs}, {"us2", deployment.hostUs2}, {"eu", deployment.hostEu}};
}

void YulFrontEndProto::process(IYulIpcController& controller, const std::string& request, std::string& reply,
                               bool& closeConnection, bool allowRehandshake)
{
    // Before a handshake succeeds, every message is read as a handshake. A malformed one gives no
    // reply, but `closeConnection` is left true.
    if (!m_handshakeDone) {
        if (!handleHandshake(request, reply, closeConnection))
            LOG4CPLUS_ERROR(m_logger, "Handshake failed: invalid format");
        return;
    }
    // A re-handshake that does not parse falls through to `handleCommand`, which resets
    // `closeConnection` to false.
    if (allowRehandshake && handleHandshake(request, reply, closeConnection))
        return;
    handleCommand(controller, request, reply, closeConnection);
}

bool YulFrontEndProto::handleHandshake(const std::string& request, std::string& reply, bool& closeConnection)
{
    // Set first so that every early return and every non-ok outcome asks the caller to close the
    // connection.
    closeConnection = true;

    WireJson::Tree tree;
    if (!WireJson::read(request, tree))
        return false;
    int32_t minVersion = 0;
    int32_t maxVersion = 0;
    int32_t frontEndVersion = 0;
    // All three fields are required; if any one is missing, there is no reply.
    if (!WireJson::getInt(tree, "agentApiVersion.min", minVersion) ||
        !WireJson::getInt(tree, "agentApiVersion.max", maxVersion) ||
        !WireJson::getInt(tree, "frontEndVersion", frontEndVersion))
        return false;
    // The version is stored even when the outcome below is "denied" or "refreshPage".
    m_frontEndVersion = frontEndVersion;

    const char* code;
    // The agent's API version must lie within [min, max]. For example, min 1 and max 2 accept
    // version 1, while min 2 denies it.
    if (minVersion > kAgentApiVersion || maxVersion < kAgentApiVersion) {
        code = "denied";
    } else if (frontEndVersion < 1) {
        code = "refreshPage";
    } else {
        code = "ok";
        m_handshakeDone = true;
        closeConnection = false;
    }

    WireJson::Tree out;
    out.put("code", std::string(code));
    out.put("agentApiVersion", std::to_string(kAgentApiVersion));
    out.put("agentVersion", std::string(kProductVersion));
    reply = WireJson::write(out);
    return true;
}

void YulFrontEndProto::handleCommand(IYulIpcController& controller, const std::string& request, std::string& reply,
                                     bool& closeConnection)
{
    // A command never asks for the connection to close, not even when it is malformed and gets no
    // reply.
    closeConnection = false;

    WireJson::Tree tree;
    std::string commandId, userId, event;
    if (!WireJson::read(request, tree) || !WireJson::getText(tree, "commandId", commandId) ||
        !WireJson::getText(tree, "userId", userId) || !WireJson::getText(tree, "event", event)) {
        LOG4CPLUS_ERROR(m_logger, "Command failed: invalid format");
        return;
    }

    WireJson::Tree out;
    out.put("commandId", commandId);
    bool known = true;
    bool success = false;

    // `openDocument` is the only event handled; any other event gets an "UNKNOWN_COMMAND" failure
    // reply.
    if (event == "openDocument") {
        std::string docId, mimeType, authToken;
        if (!WireJson::getText(tree, "params.docId", docId) || !WireJson::getText(tree, "params.mimeType", mimeType) ||
            !WireJson::getText(tree, "params.authToken", authToken)) {
            LOG4CPLUS_ERROR(m_logger, "Command failed: invalid format");
            return;
        }
        std::string domainCode = kDefaultDomainCode;
        // Front ends of version 1 or lower always use the default code "us", even when they send
        // `params.domain`.
        if (m_frontEndVersion > 1 && WireJson::has(tree, "params.domain"))
            WireJson::getText(tree, "params.domain", domainCode);

        const DomainCodes& codes = domainCodes();
        auto host = codes.find(domainCode);
        if (host == codes.end()) {
            // An unknown code still produces a reply, with success "false" and "UNKNOWN_ERROR".
            LOG4CPLUS_ERROR_FMT(m_logger, "Unknown domain code: %s", Utf8Text::sanitize(domainCode).c_str());
        } else {
            // Every value is passed through `Utf8Text::sanitize` before it reaches the controller,
            // but `result.docId` echoes the `docId` as it was received.
            success = controller.openDocument(Utf8Text::sanitize(host->second), Utf8Text::sanitize(docId),
                                              Utf8Text::sanitize(mimeType), Utf8Text::sanitize(userId),
                                              Utf8Text::sanitize(authToken));
            if (success)
                out.put("result.docId", docId);
        }
    } else {
        known = false;
    }

    // Failure replies also carry the `userId` and an error code.
    if (!success) {
        out.put("userId", userId);
        out.put("result.errorCode", std::string(known ? "UNKNOWN_ERROR" : "UNKNOWN_COMMAND"));
    }
    // `success` is written as the string "true" or "false".
    out.put("success", std::string(success ? "true" : "false"));
    reply = WireJson::write(out);
}

} // namespace yul
