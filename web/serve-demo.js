#!/usr/bin/env node
// Serves the demo page over HTTPS with the relay's identity (its certificate is valid
// for the relay host name and localhost).
//
// Usage: serve-demo.js <identity-dir> [port]   (default port 8443)
// The relay trusts only origins without a port, so open the page as
// https://<relay host>/ and let the browser map port 443 to this server, e.g.
//   chromium --host-resolver-rules="MAP local-editor.tandrel.example:443 127.0.0.1:8443, MAP *.tandrel.example 127.0.0.1"
"use strict";

const fs = require("fs");
const https = require("https");
const path = require("path");

const FILES = { "/index.html": "text/html; charset=utf-8", "/editor-demo.js": "text/javascript; charset=utf-8" };

function createDemoServer(identityDir) {
  return https.createServer({
    cert: fs.readFileSync(path.join(identityDir, "relay-chain.pem")),
    key: fs.readFileSync(path.join(identityDir, "relay.key")),
    passphrase: fs.readFileSync(path.join(identityDir, "relay.pass"), "utf8").trim(),
  }, (req, res) => {
    let name = new URL(req.url, "https://localhost").pathname;
    if (name === "/") { name = "/index.html"; }
    if (!Object.prototype.hasOwnProperty.call(FILES, name)) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      return res.end("not found\n");
    }
    res.writeHead(200, { "Content-Type": FILES[name], "Cache-Control": "no-store" });
    res.end(fs.readFileSync(path.join(__dirname, name.slice(1))));
  });
}

module.exports = { createDemoServer };

if (require.main === module) {
  const identityDir = process.argv[2];
  const port = Number(process.argv[3] || 8443);
  if (!identityDir || !Number.isInteger(port)) {
    console.error("usage: serve-demo.js <identity-dir> [port]");
    process.exit(2);
  }
  createDemoServer(identityDir).listen(port, "127.0.0.1", () => {
    console.log("Demo page on https://127.0.0.1:" + port + "/ (open it as https://<relay host>/)");
  });
}
