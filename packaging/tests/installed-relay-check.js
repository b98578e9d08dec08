// Checks an installed relay from outside: a test agent registers this user's
// session on the agent endpoint, a page of the trusted domain shakes hands through
// the browser endpoint, and the agent's answer comes back. Both connect by the
// relay's host name (so the hosts line or DNS record must lead to 127.0.0.1) and
// trust only the installed CA.
//
// Usage: node installed-relay-check.js <ca.pem> <relay host name> <page origin>
"use strict";
const fs = require("fs");
const path = require("path");
const WebSocket = require(path.join(__dirname, "..", "..", "web", "node_modules", "ws"));

const [caFile, relayHost, pageOrigin] = process.argv.slice(2);
if (!caFile || !relayHost || !pageOrigin) {
  console.error("usage: installed-relay-check.js <ca.pem> <relay host name> <page origin>");
  process.exit(2);
}
const ca = fs.readFileSync(caFile);
const AGENT_ORIGIN = "agent.tandrel.example";
const WAIT_MS = 15000;

function fail(message) {
  console.error("FAIL: " + message);
  process.exit(1);
}
setTimeout(() => fail("no answer within " + WAIT_MS + " ms"), WAIT_MS).unref();

function opened(ws, what) {
  return new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", (e) => reject(new Error(what + ": " + e.message)));
    ws.once("unexpected-response", (req, res) => reject(new Error(what + ": HTTP " + res.statusCode)));
  });
}

async function main() {
  const agent = new WebSocket("wss://" + relayHost + ":23112/", "yul-protocol", { origin: AGENT_ORIGIN, ca });
  agent.on("message", (data) => {
    const envelope = JSON.parse(data.toString());
    const request = JSON.parse(envelope.payload);
    const reply = request.agentApiVersion
      ? { code: "ok", agentApiVersion: "1", agentVersion: "package check" }
      : { commandId: request.commandId, result: { errorCode: "UNKNOWN_COMMAND" }, success: "false" };
    agent.send(JSON.stringify({ tag: String(envelope.tag), payload: JSON.stringify(reply) + "\n" }) + "\n");
  });
  await opened(agent, "agent endpoint");
  agent.send(JSON.stringify({ desktopSessionId: String(process.getuid()) }) + "\n");
  // The registration has no answer; give the relay a moment to file it.
  await new Promise((resolve) => setTimeout(resolve, 300));

  let page = null;
  for (const port of [22112, 22113, 22114]) {
    const ws = new WebSocket("wss://" + relayHost + ":" + port + "/", "yul-protocol", { origin: pageOrigin, ca });
    try {
      await opened(ws, "browser endpoint " + port);
      page = ws;
      break;
    } catch (e) {
      ws.terminate();
      if (port === 22114) { throw e; }
    }
  }
  const answer = new Promise((resolve) => page.once("message", (data) => resolve(JSON.parse(data.toString()))));
  page.send(JSON.stringify({ agentApiVersion: { min: 1, max: 1 }, frontEndVersion: 2 }) + "\n");
  const reply = await answer;
  if (reply.code !== "ok" || reply.agentVersion !== "package check") {
    fail("unexpected answer through the relay: " + JSON.stringify(reply));
  }
  console.log("The installed relay carried the handshake from the page to the agent and back");
  page.terminate();
  agent.terminate();
  process.exit(0);
}

main().catch((e) => fail(e.message));
