#!/usr/bin/env node
// A browser tab reduced to its WebSocket: connects to the relay's page endpoint,
// shakes hands and, when given a document, asks to open it. Each reply (and the
// close) is printed as one JSON line. Run as another user by the two-users
// scenario, so it needs nothing but the ws package beside it.
//
// Usage: pageclient.js <relay CA file> <relay host name> [<docId> <mimeType> <authToken> <userId>]
"use strict";

const fs = require("fs");
const path = require("path");
const WebSocket = require(path.join(__dirname, "node_modules", "ws"));

const [ca, relayHost, docId, mimeType, authToken, userId] = process.argv.slice(2);
const socket = new WebSocket("wss://127.0.0.1:22112/", "yul-protocol", {
  ca: fs.readFileSync(ca),
  servername: relayHost,
  origin: "https://www.tandrel.example",
});
const timer = setTimeout(() => { print({ timeout: true }); process.exit(1); }, 20000);

function print(what) { process.stdout.write(JSON.stringify(what) + "\n"); }

function finish() {
  clearTimeout(timer);
  socket.close();
  process.exit(0);
}

socket.on("open", () => {
  socket.send(JSON.stringify({ agentApiVersion: { min: 1, max: 1 }, frontEndVersion: 2 }));
});
socket.on("message", (data) => {
  const reply = JSON.parse(data.toString());
  print({ reply });
  if (reply.commandId !== undefined || !docId) { return finish(); }
  socket.send(JSON.stringify({ commandId: "cmd-1", userId, event: "openDocument",
    params: { docId, mimeType, authToken, domain: "us" } }));
});
socket.on("close", (code) => {
  print({ closed: code });
  clearTimeout(timer);
  process.exit(0);
});
socket.on("error", (e) => { print({ error: e.message }); });
