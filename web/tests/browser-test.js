#!/usr/bin/env node
// Browser test of the demo page against the real relay and stand-in service
// programs: a headless Chromium opens the page, served by the stand-in from a host of
// the test domain over HTTPS, connects to the relay, shakes hands with a test agent
// registered for this user's session, opens a document and edits an attachment of
// the stand-in; it also checks what the page says when the relay cannot be used.
//
// Usage: browser-test.js <relay-program> <standin-program>
"use strict";

const { execFileSync, spawn } = require("child_process");
const fs = require("fs");
const http = require("http");
const https = require("https");
const net = require("net");
const os = require("os");
const path = require("path");

const CHROMIUM = "/usr/bin/chromium";
const WEB_ROOT = path.resolve(__dirname, "..");
const MAKE_IDENTITY = path.resolve(__dirname, "../../scripts/make-identity.sh");
const RELAY_HOST = "local-editor.tandrel.example";
const PAGE_HOST = "www.tandrel.example"; // the stand-in's main host (domain code "us")
// The agent sends its host name as Origin, without a scheme, as the real agent does.
const AGENT_ORIGIN = "agent.tandrel.example";
const WAIT_MS = 20000;

const relayProgram = process.argv[2];
const standinProgram = process.argv[3];
if (!relayProgram || !standinProgram) {
  console.error("usage: browser-test.js <relay-program> <standin-program>");
  process.exit(2);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log("SKIP: " + CHROMIUM + " is not installed");
  process.exit(77);
}

const { chromium } = require(path.join(WEB_ROOT, "node_modules", "playwright-core"));
const WebSocket = require(path.join(WEB_ROOT, "node_modules", "ws"));
const { makeTrustingHome } = require(path.join(__dirname, "..", "..", "tests", "e2e", "productfixture"));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "web-browser-test-"));
const cleanups = [];
let failures = 0;

function check(condition, what) {
  console.log((condition ? "ok - " : "not ok - ") + what);
  if (!condition) { failures += 1; }
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function waitForPort(port) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1");
      s.once("connect", () => { s.destroy(); resolve(true); });
      s.once("error", () => resolve(false));
    });
    if (open) { return; }
    await sleep(100);
  }
  throw new Error("nothing listens on port " + port);
}

// One TLS identity, made fresh, for the relay and the stand-in's hosts, and a browser
// profile that trusts its CA.
function makeIdentity() {
  const dir = path.join(scratch, "identity");
  execFileSync("bash", [MAKE_IDENTITY, dir, RELAY_HOST, PAGE_HOST, "us2.tandrel.example", "eu.tandrel.example"],
    { stdio: ["ignore", "ignore", "inherit"] });
  const home = path.join(scratch, "home");
  makeTrustingHome(home, [["Tandrel test CA", path.join(dir, "ca.pem")]]);
  return { dir, home };
}

function startRelay(identityDir) {
  const relay = spawn(relayProgram, [], {
    env: Object.assign({}, process.env, { TANDREL_SYSCONF_DIR: identityDir }),
    stdio: ["ignore", "ignore", "inherit"],
  });
  cleanups.push(() => new Promise((resolve) => {
    if (relay.exitCode !== null) { return resolve(); }
    relay.once("exit", resolve);
    relay.kill("SIGTERM");
  }));
  return relay;
}

// A desktop agent stand-in: registers this user's session and answers handshakes
// and openDocument commands inside the relay's envelopes.
function startAgent(identityDir) {
  const received = [];
  // 127.0.0.1, not localhost: Node.js 18 tries ::1 first, where the relay does not listen.
  const ws = new WebSocket("wss://127.0.0.1:23112/", "yul-protocol", {
    origin: AGENT_ORIGIN,
    ca: fs.readFileSync(path.join(identityDir, "ca.pem")),
  });
  ws.on("message", (data) => {
    const envelope = JSON.parse(data.toString());
    received.push(envelope.payload);
    const request = JSON.parse(envelope.payload);
    let reply;
    if (request.agentApiVersion) {
      reply = { code: "ok", agentApiVersion: "1", agentVersion: "3.9.87" };
    } else if (request.event === "openDocument") {
      reply = { commandId: request.commandId, result: { docId: request.params.docId }, success: "true" };
    } else {
      reply = { commandId: request.commandId, userId: request.userId, result: { errorCode: "UNKNOWN_COMMAND" },
        success: "false" };
    }
    ws.send(JSON.stringify({ tag: String(envelope.tag), payload: JSON.stringify(reply) + "\n" }) + "\n");
  });
  const opened = new Promise((resolve, reject) => {
    ws.once("open", () => {
      ws.send(JSON.stringify({ desktopSessionId: String(process.getuid()) }) + "\n");
      resolve();
    });
    ws.once("error", reject);
  });
  cleanups.push(() => ws.terminate());
  return { opened, received, ws };
}

// The stand-in service serves the page, so the page comes from a host of the trusted
// domain; resolves with its service and control ports.
function startStandin(identityDir) {
  const standin = spawn(standinProgram, ["--port", "0", "--control-port", "0", "--identity", identityDir,
    "--data", path.join(scratch, "standin-data"), "--web", WEB_ROOT], { stdio: ["ignore", "pipe", "inherit"] });
  cleanups.push(() => new Promise((resolve) => {
    if (standin.exitCode !== null) { return resolve(); }
    standin.once("exit", resolve);
    standin.kill("SIGTERM");
  }));
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("the stand-in did not start: " + text)), WAIT_MS);
    standin.stdout.on("data", (chunk) => {
      text += chunk.toString();
      const m = /listening https:\/\/127\.0\.0\.1:(\d+)\/ control http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve({ port: Number(m[1]), controlPort: Number(m[2]) });
      }
    });
  });
}

// A JSON request to the stand-in's control port.
function control(controlPort, method, pathName, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: controlPort, path: pathName, method }, (res) => {
      let text = "";
      res.on("data", (d) => { text += d; });
      res.on("end", () => (res.statusCode === 200 ? resolve(JSON.parse(text)) :
        reject(new Error(method + " " + pathName + ": " + res.statusCode + " " + text))));
    });
    req.on("error", reject);
    req.end(body ? JSON.stringify(body) : undefined);
  });
}

// An upload as the agent sends it, answered with the status.
function upload(identityDir, port, token, bytes) {
  return new Promise((resolve, reject) => {
    const req = https.request({ host: "127.0.0.1", port, path: "/ui/doceditor_upload_attachment", method: "POST",
      ca: fs.readFileSync(path.join(identityDir, "ca.pem")),
      headers: { "Authorization": "token " + token, "Content-Type": "application/octet-stream",
        "Content-Length": bytes.length } }, (res) => { res.resume(); res.on("end", () => resolve(res.statusCode)); });
    req.on("error", reject);
    req.end(bytes);
  });
}

// What the page's log shows of a message: every authToken hidden.
function masked(text) {
  const mask = (v) => Array.isArray(v) ? v.map(mask) : (v && typeof v === "object") ?
    Object.fromEntries(Object.entries(v).map(([k, x]) => [k, k === "authToken" ? "***" : mask(x)])) : v;
  return JSON.stringify(mask(JSON.parse(text)));
}

// The page's origin must carry no port (the relay compares its end with the trusted
// suffix), so port 443 of the page's host leads to the test server's port.
async function launchBrowser(home, pagePort, extraArgs = [], profileName = "profile") {
  const profile = path.join(scratch, profileName);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    env: Object.assign({}, process.env, { HOME: home }),
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP " + PAGE_HOST + ":443 127.0.0.1:" + pagePort + ", MAP *.tandrel.example 127.0.0.1"]
      .concat(extraArgs),
  });
  cleanups.push(() => context.close());
  return context;
}

async function status(page) {
  return page.evaluate(() => {
    const s = document.getElementById("status");
    return { state: s.dataset.state, diagnosis: s.dataset.diagnosis || "", text: s.textContent };
  });
}

// Clicks Connect and waits until the page has settled on an outcome.
async function connect(page) {
  await page.click("#connect");
  await page.waitForFunction(() => ["ready", "failed", "closed"].includes(
    document.getElementById("status").dataset.state), null, { timeout: WAIT_MS });
  return status(page);
}

async function logLines(page) {
  return page.$$eval("#log li", (items) => items.map((li) => li.className + " " + li.textContent));
}

async function main() {
  const identity = makeIdentity();
  const relay = startRelay(identity.dir);
  await waitForPort(22112);
  await waitForPort(23112);
  const standin = await startStandin(identity.dir);
  const pagePort = standin.port;
  const context = await launchBrowser(identity.home, pagePort);
  const page = await context.newPage();
  const demoUrl = "https://" + PAGE_HOST + "/";

  // No agent has registered for this session yet: the relay closes the page's connection.
  await page.goto(demoUrl);
  let s = await connect(page);
  check(s.state === "closed" && s.diagnosis === "closed-without-reply",
    "without an agent the relay closes the page's connection and the page says so: " + JSON.stringify(s));
  check((await logLines(page)).some((l) => l.startsWith("close ") && l.includes("code 1000")),
    "the close and its code are shown");

  // With an agent: handshake, then an openDocument command and its reply.
  const agent = startAgent(identity.dir);
  await agent.opened;
  await sleep(200); // the registration is a one-way message
  await page.goto(demoUrl);
  s = await connect(page);
  check(s.state === "ready" && s.text.includes("agent version 3.9.87"),
    "the page shakes hands with the agent through the relay: " + JSON.stringify(s));
  await page.fill("#docId", "folder/7");
  await page.selectOption("#domain", "eu");
  await page.click("#open");
  await page.waitForFunction(() => [...document.querySelectorAll("#log li.result")].length > 0, null,
    { timeout: WAIT_MS });
  const lines = await logLines(page);
  check(lines.some((l) => l.includes("command cmd-1: document folder/7 is being opened")),
    "the openDocument reply is shown");
  const sent = lines.filter((l) => l.startsWith("sent ")).map((l) => l.slice(l.indexOf("sent: ") + 6));
  check(JSON.stringify(agent.received.map(masked)) === JSON.stringify(sent),
    "the agent received the page's messages as the log shows them, tokens hidden: " +
    JSON.stringify(agent.received));
  const command = JSON.parse(agent.received[1] || "{}");
  check(command.event === "openDocument" && command.params.domain === "eu" && command.userId === "42" &&
    command.commandId === "cmd-1", "the command carries the form's values");
  const handshake = JSON.parse(agent.received[0] || "{}");
  check(handshake.agentApiVersion && handshake.agentApiVersion.min === 1 && handshake.frontEndVersion === 2,
    "the handshake announces API versions 1 to 1 and front-end version 2");

  // An attachment of the stand-in: Edit gets a fresh token and opens it through the
  // relay; a version the agent saves appears on the page; the token is never shown.
  const attachment = await control(standin.controlPort, "POST", "/control/attachments",
    { name: "Quarterly report.docx", content: "first version" });
  await page.waitForFunction((id) => document.querySelector("#attachments tr[data-id='" + id + "'] button.edit"),
    attachment.id, { timeout: WAIT_MS });
  const before = agent.received.length;
  await page.click("#attachments tr[data-id='" + attachment.id + "'] button.edit");
  await page.waitForFunction((n) => document.querySelectorAll("#log li.result").length >= n, 2, { timeout: WAIT_MS });
  const edit = JSON.parse(agent.received[before] || "{}");
  const token = edit.params && edit.params.authToken || "";
  check(edit.event === "openDocument" && edit.params.docId === attachment.id + "/Quarterly report.docx" &&
    edit.params.domain === "us" && edit.userId === "42" &&
    edit.params.mimeType === "application/vnd.openxmlformats-officedocument.wordprocessingml.document" &&
    /^[0-9a-f]{64}$/.test(token), "Edit sends openDocument with the attachment and a fresh token: " +
    JSON.stringify(Object.assign({}, edit, { params: Object.assign({}, edit.params, { authToken: token.length }) })));
  check(await upload(identity.dir, pagePort, token, Buffer.from("second version")) === 200,
    "the token lets the agent upload a new version");
  await page.waitForFunction((id) => document.querySelector("#attachments tr[data-id='" + id +
    "'] li[data-number='2']"), attachment.id, { timeout: WAIT_MS });
  check(true, "the new version appears on the page");
  const pageText = await page.evaluate(() => document.body.innerText);
  check(token && !pageText.includes(token) && pageText.includes("\"authToken\":\"***\""),
    "the page's log hides the token");

  // A file added on the page becomes an attachment.
  const file = path.join(scratch, "Notes.txt");
  fs.writeFileSync(file, "added from the page");
  await page.setInputFiles("#add-file", file);
  await page.click("#add");
  await page.waitForFunction(() => [...document.querySelectorAll("#attachments td.name")]
    .some((td) => td.textContent === "Notes.txt"), null, { timeout: WAIT_MS });
  const listed = await control(standin.controlPort, "GET", "/control/attachments/" + (Number(attachment.id) + 1));
  check(listed.name === "Notes.txt" && listed.versions[0].size === String("added from the page".length),
    "a file added on the page is stored as an attachment: " + JSON.stringify(listed.name));

  // The relay stops: the page says so in plain words, the likely cause first, and
  // tries again by itself, each wait longer than the last; once the relay and the
  // agent are back it is connected without a click.
  await new Promise((resolve) => { relay.once("exit", resolve); relay.kill("SIGTERM"); });
  await page.waitForFunction(() => document.getElementById("status").dataset.diagnosis === "connection-lost",
    null, { timeout: WAIT_MS });
  s = await status(page);
  check(s.state === "closed" && s.text.startsWith("The connection to the Document Editor was lost: it may not be " +
    "running") && /Trying again in \d+ s/.test(s.text) && !/code 1006/.test(s.text),
  "a stopped relay is told in plain words, the likely cause first: " + JSON.stringify(s));
  const lostAt = Date.now();
  await sleep(9000);
  const failedAttempts = (await logLines(page)).filter((l) => /^error .*port 22112: connection failed/.test(l));
  check(failedAttempts.length >= 2 && failedAttempts.length <= 4,
    "the page tries again by itself, waiting 1 s, 2 s, 4 s, ...: " + failedAttempts.length + " tries in " +
    Math.round((Date.now() - lostAt) / 1000) + " s");
  startRelay(identity.dir);
  await waitForPort(23112);
  await startAgent(identity.dir).opened;
  await page.waitForFunction(() => document.getElementById("status").dataset.state === "ready", null,
    { timeout: 40000 }).catch(() => {});
  s = await status(page);
  check(s.state === "ready" && s.text.includes("agent version 3.9.87"),
    "once the relay is back the page is connected again without a click: " + JSON.stringify(s));

  // A relay host name the certificate is not valid for.
  await page.goto(demoUrl + "?relayHost=wrong-name.tandrel.example");
  s = await connect(page);
  check(s.state === "failed" && s.diagnosis === "unreachable" && s.text.includes("certificate") &&
    s.text.indexOf("1. The Document Editor is not running") < s.text.indexOf("2. This browser does not trust"),
  "an unreachable relay is reported with its likely causes, not running first, then certificate and name: " +
    JSON.stringify(s));

  // A page whose origin the relay does not trust.
  await page.goto("https://localhost:" + pagePort + "/index.html");
  s = await connect(page);
  check(s.state === "failed" && s.diagnosis === "handshake-refused" && s.text.includes("https://localhost:"),
    "a refused origin is told apart from an unreachable relay: " + JSON.stringify(s));

  // The page as a public web page: reaching the relay on this computer needs the
  // browser's local network access permission.
  const publicContext = await launchBrowser(identity.home, pagePort,
    ["--ip-address-space-overrides=127.0.0.1:" + pagePort + "=public"], "public-profile");
  const publicPage = await publicContext.newPage();
  await publicPage.goto(demoUrl);
  s = await connect(publicPage);
  check(s.state === "failed" && s.diagnosis === "permission-denied" && s.text.includes("local network access"),
    "a refused local network access permission is named as the cause: " + JSON.stringify(s));
  await publicContext.grantPermissions(["local-network-access"], { origin: "https://" + PAGE_HOST });
  await publicPage.goto(demoUrl);
  s = await connect(publicPage);
  check(s.state === "ready", "once the permission is granted the public page reaches the agent: " +
    JSON.stringify(s));
}

main().catch((e) => {
  console.log("not ok - " + (e && e.stack || e));
  failures += 1;
}).then(async () => {
  for (const cleanup of cleanups.reverse()) {
    try { await cleanup(); } catch (e) { /* already gone */ }
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  console.log(failures ? failures + " check(s) failed" : "all checks passed");
  process.exit(failures ? 1 : 0);
});
