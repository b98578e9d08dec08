// productfixture.js: the whole product, for real, on a private desktop.
//
// Starts the real relay (TandrelDocumentEditorService), the real stand-in service
// (tandrel-standin), the real agent (TandrelDocumentEditorClient as the watchdog),
// python3-dbusmock's notification daemon and headless Chromium on the demo page,
// each with fresh identities and folders under one scratch folder, and stops
// everything it started, also when a scenario fails. Expects a display and a session
// bus (run it through src/win/ui/tests/run-headless.sh); the relay's fixed ports
// must be free (ctest RESOURCE_LOCK relay_ports, or a private network namespace).
//
//   const { runScenario } = require("./productfixture");
//   runScenario("plain application", async (fx) => {
//     await fx.startAll();                        // stand-in, relay, notifications, agent, page
//     const id = await fx.addAttachment("Notes.txt", "hello");
//     fx.check(/is being opened/.test(await fx.edit(id)), "the agent takes the request");
//     await fx.waitFor(() => fx.documentState(id + "/Notes.txt") === "ready", "document ready");
//   });
//
// runScenario(name, body, options): makes a fixture (options.Fixture, a subclass, or
//   ProductFixture), runs body(fx), stops everything, prints
//   "ok - " / "not ok - " lines and exits 0 (passed), 1 (failed) or 77 (skipped).
// Programs: options.programs {relay, standin, client}, else the environment variables
//   TANDREL_RELAY_PROGRAM, TANDREL_STANDIN_PROGRAM, TANDREL_CLIENT_PROGRAM.
//
// Starting (each resolves when the part serves):
//   startAll({agent, page})   all of the below in order; {agent: false} or {page: false} leaves one out
//   startStandin()            fx.standin = {port, controlPort, identityDir, ca}
//   startRelay()              fx.relay = {identityDir, ca}
//   startNotifications()      the notification daemon on the session bus
//   startAgent({settings, env})   writes the agent's settings (extra machine-wide values in
//                             settings: {Name: value}) and starts the watchdog with env added to
//                             its environment; resolves once the instance has registered with
//                             the relay
//   stopAgent(), restartAgent()   the watchdog, its instance and whatever they started
//   openPage()                Chromium on https://www.tandrel.example/, connected to the agent
// The stand-in (control interface of apps/standin/main.cpp):
//   control(method, path, body) → answer; addAttachment(name, content | {file}) → id;
//   attachment(id); requests(); clearRequests(); stats(); fault({...}); clearFaults()
//   serviceDown() / serviceUp(): the agent's way to the service refuses connections / works again
// The page: edit(id) clicks "Edit" and openByForm({docId, mimeType, authToken, domain})
//   sends a command from the form; both resolve with the reply line the page shows.
// The agent: agentLog(), logMark(), waitForLog(regex, {since, timeout}) → the match;
//   documentPath(docId), documentState(docId) (null without a record), documentValue(docId, key),
//   agentPids(), agentInstance() → {pid, args}, crashInstance(signal) → log mark before the crash
// The desktop: notifications() → [{summary, body, kind}], alerts({dismiss}) → [{title, text, kind}],
//   launches() → the test application's starts [{args: [argument...]}], keys(xdotoolArgs), dirs.desktop
// Helpers: waitFor(fn, what, timeout), check(condition, what), sleep(ms), stop().
"use strict";

const { execFileSync, spawn } = require("child_process");
const fs = require("fs");
const http = require("http");
const net = require("net");
const os = require("os");
const path = require("path");

const REPO = path.resolve(__dirname, "../..");
const WEB_ROOT = path.join(REPO, "web");
const MAKE_IDENTITY = path.join(REPO, "scripts", "make-identity.sh");
const PROBE = path.join(__dirname, "desktopprobe.py");
const PYTHON = "/usr/bin/python3";
const CHROMIUM = "/usr/bin/chromium";
const RELAY_HOST = "local-editor.tandrel.example";
const SERVICE_HOST = "www.tandrel.example";
const DEPLOYMENT = "SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment";
const AGENT_KEY = "SOFTWARE\\Tandrel\\TandrelDocumentEditor\\TandrelDocumentEditorClient";
const WAIT_MS = 30000;

// The texts of the notification and alert kinds the scenarios meet, as the user
// reads them; the kind is told by its text.
const NOTIFICATION_KINDS = [
  [2, /^File is saved to Tandrel\n\n".*" has been successfully saved to Tandrel\.$/s],
  [3, /^No network connectivity\n\n".*" could not be saved to Tandrel because you are not connected/s],
  [15, /^File save error\n\n".*" could not be saved to Tandrel because of a server problem/s],
];
const ALERT_KINDS = [
  [4, /^The file ".*" is locked by a collaborator\.$/s],
  [6, /^Cannot save the file ".*" to Tandrel due to one of the following reasons:.*\n\nA copy of the file has been saved to your desktop\.$/s],
  [11, /^Cannot open ".*"\n\nCheck Internet connection\.$/s],
  [12, /^Cannot open ".*"\n\nThe file has been deleted from the Tandrel task\.$/s],
  [13, /^Cannot open ".*"$/s],
  [14, /^Cannot open ".*"\n\nPlease try again\./s],
  [16, /^Cannot open ".*" because of internal error\./s],
  [21, /^Cannot open ".*"\n\nDisk is full\./s],
  [22, /^".*" is not saved to Tandrel because upload was interrupted\.\n\nA copy of the file/s],
];

function kindOf(table, text) {
  const row = table.find(([, re]) => re.test(text));
  return row ? row[0] : 0;
}

// Servers that take markup get the body escaped.
function unescapeMarkup(text) {
  return text.replace(/&quot;/g, "\"").replace(/&apos;/g, "'").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
    .replace(/&amp;/g, "&");
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// A desktop application for text/plain that records how it was started.
const RECORDER = `#!/bin/sh
# Records its arguments, one start per line, then ends like a viewer would.
# Each argument between a start and an end mark, so a path split in two shows.
{ for a in "$@"; do printf '\\002%s\\003' "$a"; done; echo; } >> "$TANDREL_E2E_LAUNCHES"
`;

// A LibreOffice profile past its first start, shared with the desktop tests.
const OFFICE_PROFILE = fs.readFileSync(path.join(__dirname, "..", "data", "libreoffice-registrymodifications.xcu"));

// Makes `home`'s NSS database (as Chromium reads it) trusting each CA file of
// `cas`, given as [nickname, file] pairs, for servers.
function makeTrustingHome(home, cas) {
  const nssdb = path.join(home, ".pki", "nssdb");
  fs.mkdirSync(nssdb, { recursive: true });
  execFileSync("certutil", ["-d", "sql:" + nssdb, "-N", "--empty-password"]);
  for (const [name, ca] of cas) {
    execFileSync("certutil", ["-d", "sql:" + nssdb, "-A", "-n", name, "-t", "C,,", "-i", ca]);
  }
}

class ProductFixture {
  constructor(options = {}) {
    const programs = options.programs || {};
    this.programs = {
      relay: programs.relay || process.env.TANDREL_RELAY_PROGRAM,
      standin: programs.standin || process.env.TANDREL_STANDIN_PROGRAM,
      client: programs.client || process.env.TANDREL_CLIENT_PROGRAM,
    };
    this.failures = 0;
    this.scratch = fs.mkdtempSync(path.join(os.tmpdir(), "tandrel-e2e-"));
    fs.chmodSync(this.scratch, 0o755);
    const s = this.scratch;
    this.dirs = {
      scratch: s,
      home: path.join(s, "home"),
      config: path.join(s, "home", ".config"),
      data: path.join(s, "home", ".local", "share"),
      cache: path.join(s, "home", ".cache"),
      runtime: path.join(s, "runtime"),
      desktop: path.join(s, "home", "Desktop"),
      agentEtc: path.join(s, "agent-etc"),
      logs: path.join(s, "logs"),
    };
    this.dirs.agentData = path.join(this.dirs.data, "TandrelDocumentEditor");
    this.launchesFile = path.join(s, "launches.txt");
    for (const d of Object.values(this.dirs)) { fs.mkdirSync(d, { recursive: true, mode: 0o700 }); }
    // Everything started here carries this mark in its environment, so that the
    // final sweep finds what the agent started too (LibreOffice, the test application).
    this.mark = "TANDREL_E2E_RUN=" + s;
    this.children = [];
    // Services the session bus starts (the accessibility bus among them) keep their
    // sockets in this run's own runtime folder, not in one all of root's sessions share.
    if (process.env.DBUS_SESSION_BUS_ADDRESS) {
      execFileSync("dbus-update-activation-environment", ["XDG_RUNTIME_DIR=" + this.dirs.runtime],
        { stdio: "ignore" });
    }
    this.agent = null;
    this.forwarder = null;
    this.context = null;
    this.page = null;
  }

  // ------------------------------------------------------------------ helpers

  check(condition, what) {
    console.log((condition ? "ok - " : "not ok - ") + what);
    if (!condition) { this.failures += 1; }
    return !!condition;
  }

  sleep(ms) { return sleep(ms); }

  async waitFor(fn, what, timeout = WAIT_MS) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await fn();
        if (last) { return last; }
      } catch (e) {
        last = e;
      }
      if (Date.now() > deadline) {
        throw new Error("timed out waiting for " + what + (last instanceof Error ? ": " + last.message : ""));
      }
      await sleep(200);
    }
  }

  env(extra = {}) {
    const env = Object.assign({}, process.env, extra);
    env.TANDREL_E2E_RUN = this.scratch;
    return env;
  }

  // Options for a helper whose complaints while a part is still starting are no news.
  quiet() { return { env: this.env(), stdio: ["ignore", "pipe", "pipe"] }; }

  // Starts a program whose output goes to a file of its own: nothing we start may
  // hold the test's output pipe, or ctest waits for it.
  spawnLogged(name, program, args, options = {}) {
    const out = fs.openSync(path.join(this.dirs.logs, name + ".log"), "a");
    const child = spawn(program, args, Object.assign({ stdio: ["ignore", options.pipeStdout ? "pipe" : out, out] },
      options, { env: this.env(options.env) }));
    fs.closeSync(out);
    child.on("error", (e) => console.log("# " + name + ": " + e.message));
    this.children.push({ name, child });
    return child;
  }

  programLog(name) {
    try { return fs.readFileSync(path.join(this.dirs.logs, name + ".log"), "utf8"); } catch (e) { return ""; }
  }

  // ------------------------------------------------------------------ stand-in

  makeIdentity(name, hosts) {
    const dir = path.join(this.scratch, name);
    execFileSync("bash", [MAKE_IDENTITY, dir].concat(hosts), { stdio: ["ignore", "ignore", "inherit"] });
    return dir;
  }

  async startStandin() {
    const identityDir = this.makeIdentity("standin-identity",
      [SERVICE_HOST, "us2.tandrel.example", "eu.tandrel.example"]);
    const child = this.spawnLogged("standin", this.programs.standin, ["--port", "0", "--control-port", "0",
      "--identity", identityDir, "--data", path.join(this.scratch, "standin-data"), "--web", WEB_ROOT],
    { pipeStdout: true });
    const ports = await new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error("the stand-in did not start: " + text)), WAIT_MS);
      child.once("exit", (code) => reject(new Error("the stand-in ended with " + code + ": " +
        this.programLog("standin"))));
      child.stdout.on("data", (chunk) => {
        text += chunk.toString();
        const m = /listening https:\/\/127\.0\.0\.1:(\d+)\/ control http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
        if (m) {
          clearTimeout(timer);
          resolve({ port: Number(m[1]), controlPort: Number(m[2]) });
        }
      });
    });
    child.stdout.resume();
    this.standin = Object.assign(ports, { identityDir, ca: path.join(identityDir, "ca.pem") });
    await this.startForwarder();
    return this.standin;
  }

  // The agent reaches the service through this port, so that a scenario can take
  // the service away (connections refused) and bring it back with its state intact.
  async startForwarder() {
    const sockets = new Set();
    const server = net.createServer((client) => {
      const upstream = net.connect(this.standin.port, "127.0.0.1");
      sockets.add(client);
      sockets.add(upstream);
      const drop = () => { client.destroy(); upstream.destroy(); sockets.delete(client); sockets.delete(upstream); };
      client.on("error", drop).on("close", drop);
      upstream.on("error", drop).on("close", drop);
      client.pipe(upstream);
      upstream.pipe(client);
    });
    await new Promise((resolve, reject) => server.once("error", reject).listen(0, "127.0.0.1", resolve));
    this.forwarder = { server, sockets, port: server.address().port, up: true };
    this.standin.agentPort = this.forwarder.port;
  }

  async serviceDown() {
    const f = this.forwarder;
    if (!f.up) { return; }
    f.up = false;
    const closed = new Promise((resolve) => f.server.close(resolve));
    for (const s of f.sockets) { s.destroy(); }
    f.sockets.clear();
    await closed;
  }

  async serviceUp() {
    const f = this.forwarder;
    if (f.up) { return; }
    await new Promise((resolve, reject) => f.server.once("error", reject).listen(f.port, "127.0.0.1", resolve));
    f.up = true;
  }

  control(method, pathName, body) {
    return new Promise((resolve, reject) => {
      const req = http.request({ host: "127.0.0.1", port: this.standin.controlPort, path: pathName, method },
        (res) => {
          let text = "";
          res.on("data", (d) => { text += d; });
          res.on("end", () => (res.statusCode === 200 ? resolve(text ? JSON.parse(text) : {}) :
            reject(new Error(method + " " + pathName + ": " + res.statusCode + " " + text))));
        });
      req.on("error", reject);
      req.end(body ? JSON.stringify(body) : undefined);
    });
  }

  async addAttachment(name, content) {
    const body = typeof content === "string" ? { name, content } : Object.assign({ name }, content);
    return (await this.control("POST", "/control/attachments", body)).id;
  }

  attachment(id) { return this.control("GET", "/control/attachments/" + encodeURIComponent(id)); }
  async requests() { return (await this.control("GET", "/control/requests")).requests; }
  clearRequests() { return this.control("DELETE", "/control/requests"); }
  async stats() { return (await this.control("GET", "/control/stats")).events; }
  fault(order) { return this.control("POST", "/control/faults", order); }
  clearFaults() { return this.control("DELETE", "/control/faults"); }

  // ------------------------------------------------------------------ relay

  async startRelay() {
    const identityDir = this.makeIdentity("relay-identity", [RELAY_HOST]);
    const child = this.spawnLogged("relay", this.programs.relay, [],
      { env: { TANDREL_SYSCONF_DIR: identityDir } });
    this.relay = { identityDir, ca: path.join(identityDir, "ca.pem"), child };
    for (const port of [22112, 23112]) {
      await this.waitFor(async () => {
        if (child.exitCode !== null) { throw new Error("the relay ended: " + this.programLog("relay")); }
        return new Promise((resolve) => {
          const s = net.connect(port, "127.0.0.1");
          s.once("connect", () => { s.destroy(); resolve(true); });
          s.once("error", () => resolve(false));
        });
      }, "the relay on port " + port);
    }
    return this.relay;
  }

  // ------------------------------------------------------------------ notifications

  async startNotifications() {
    this.spawnLogged("notification-daemon", PYTHON, ["-m", "dbusmock", "--template", "notification_daemon"]);
    await this.waitFor(() => { this.notifications(); return true; }, "the notification daemon");
  }

  notifications() {
    const calls = JSON.parse(execFileSync(PYTHON, [PROBE, "notifications"], this.quiet()).toString());
    return calls.map((n) => {
      const body = unescapeMarkup(n.body);
      return Object.assign(n, { body, kind: kindOf(NOTIFICATION_KINDS, body) });
    });
  }

  // The agent's message boxes on screen, read through the accessibility bus.
  alerts({ dismiss = false } = {}) {
    const args = [PROBE, "alerts"].concat(dismiss ? ["--dismiss"] : []);
    const boxes = JSON.parse(execFileSync(PYTHON, args, this.quiet()).toString());
    return boxes.filter((b) => b.application === path.basename(this.programs.client))
      .map((b) => Object.assign(b, { kind: kindOf(ALERT_KINDS, b.text) }));
  }

  // ------------------------------------------------------------------ agent

  writeAgentSettings(extra = {}) {
    const d = this.dirs;
    const values = Object.assign({
      HostUs: "https://" + SERVICE_HOST + "/",
      StatisticsUrl: "https://" + SERVICE_HOST + "/stat/documenteditor_win",
      ConnectTo: SERVICE_HOST + ":443:127.0.0.1:" + this.standin.agentPort,
      ServiceCaFile: this.standin.ca,
      RelayCaFile: this.relay.ca,
      RelayHostName: RELAY_HOST,
    }, extra);
    const lines = ["[" + DEPLOYMENT + "]"].concat(Object.entries(values).map(([k, v]) => k + "=" + v))
      .concat(["", "[" + AGENT_KEY + "]", "Level=DEBUG", ""]);
    fs.writeFileSync(path.join(d.agentEtc, "registry.ini"), lines.join("\n"));

    fs.writeFileSync(path.join(d.config, "user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    // The test application for plain text, LibreOffice Writer for OpenDocument text.
    const applications = path.join(d.data, "applications");
    fs.mkdirSync(applications, { recursive: true });
    const recorder = path.join(this.scratch, "notes-recorder");
    fs.writeFileSync(recorder, RECORDER, { mode: 0o755 });
    fs.writeFileSync(path.join(applications, "tandrel-e2e-notes.desktop"),
      "[Desktop Entry]\nType=Application\nName=E2E Notes\nExec=" + recorder + " %f\nMimeType=text/plain;\n");
    fs.writeFileSync(path.join(d.config, "mimeapps.list"), "[Default Applications]\n" +
      "text/plain=tandrel-e2e-notes.desktop\n" +
      "application/vnd.oasis.opendocument.text=libreoffice-writer.desktop\n");
    execFileSync("update-desktop-database", [applications]);
    const office = path.join(d.config, "libreoffice", "4", "user");
    fs.mkdirSync(office, { recursive: true });
    fs.writeFileSync(path.join(office, "registrymodifications.xcu"), OFFICE_PROFILE);
  }

  agentEnv() {
    const d = this.dirs;
    const env = {
      HOME: d.home, XDG_CONFIG_HOME: d.config, XDG_DATA_HOME: d.data, XDG_CACHE_HOME: d.cache,
      XDG_RUNTIME_DIR: d.runtime, TANDREL_SYSCONF_DIR: d.agentEtc, TANDREL_E2E_LAUNCHES: this.launchesFile,
      GDK_BACKEND: "x11",
    };
    return env;
  }

  async startAgent({ settings, env: extraEnv = {} } = {}) {
    if (!fs.existsSync(path.join(this.dirs.agentEtc, "registry.ini")) || settings) {
      this.writeAgentSettings(settings);
    }
    const since = this.logMark();
    const env = this.agentEnv();
    // The message boxes are read through the accessibility bus.
    const base = Object.assign({}, process.env);
    delete base.NO_AT_BRIDGE;
    const out = fs.openSync(path.join(this.dirs.logs, "agent.log"), "a");
    const child = spawn(this.programs.client, [], {
      stdio: ["ignore", out, out],
      env: Object.assign(base, env, extraEnv, { TANDREL_E2E_RUN: this.scratch }),
    });
    fs.closeSync(out);
    child.on("error", (e) => console.log("# agent: " + e.message));
    this.agent = child;
    await this.waitForLog(/Register client to the proxy, session: \d+/, { since, timeout: WAIT_MS });
    return child;
  }

  // Pids of agent programs of this run: the watchdog and its instance.
  agentPids() {
    const exe = this.programs.client;
    return this.markedPids().filter((pid) => {
      try { return fs.readlinkSync("/proc/" + pid + "/exe") === fs.realpathSync(exe); } catch (e) { return false; }
    });
  }

  async stopAgent() {
    // The watchdog first, so that it does not start the instance again.
    if (this.agent && this.agent.exitCode === null && this.agent.signalCode === null) {
      const ended = new Promise((resolve) => this.agent.once("exit", resolve));
      this.agent.kill("SIGTERM");
      await Promise.race([ended, sleep(5000)]);
      if (this.agent.exitCode === null && this.agent.signalCode === null) { this.agent.kill("SIGKILL"); }
    }
    for (const pid of this.agentPids()) { try { process.kill(pid, "SIGTERM"); } catch (e) { /* gone */ } }
    await this.waitFor(() => this.agentPids().length === 0, "the agent to end", 10000).catch(() => {
      for (const pid of this.agentPids()) { try { process.kill(pid, "SIGKILL"); } catch (e) { /* gone */ } }
    });
    this.agent = null;
  }

  async restartAgent() {
    await this.stopAgent();
    await this.startAgent();
    if (this.page) { await this.connectPage(); }
  }

  agentLogFile() { return path.join(this.dirs.agentData, "logs", "kiv_client.log"); }

  agentLog() {
    try { return fs.readFileSync(this.agentLogFile(), "utf8"); } catch (e) { return ""; }
  }

  logMark() { return this.agentLog().length; }

  async waitForLog(re, { since = 0, timeout = WAIT_MS } = {}) {
    return this.waitFor(() => re.exec(this.agentLog().slice(since)), "the agent's log line " + re, timeout);
  }

  // Where the store keeps a document: its id's last two components.
  documentFolder(docId) {
    const parts = docId.split(/[/\\]/).slice(-2).map((p) => p.replace(/[:*?"<>|]/g, "_"));
    return parts.length === 2 ? parts[0] : "";
  }

  documentPath(docId) {
    const parts = docId.split(/[/\\]/).slice(-2).map((p) => p.replace(/[:*?"<>|]/g, "_"));
    return path.join(this.dirs.agentData, "db", "data", ...parts);
  }

  documentState(docId) { return this.documentValue(docId, "state"); }

  // One stored value of the document's record ("state", "authtoken", "token", ...), null without one.
  documentValue(docId, key) {
    const folder = path.join(this.dirs.agentData, "db", "metadata", this.documentFolder(docId));
    try { return fs.readFileSync(path.join(folder, key), "utf8"); } catch (e) { return null; }
  }

  // The agent instance under the watchdog: {pid, args}, or null.
  agentInstance() {
    const pid = this.agentPids().find((p) => this.agent && p !== this.agent.pid);
    if (!pid) { return null; }
    try {
      return { pid, args: fs.readFileSync("/proc/" + pid + "/cmdline", "latin1").split("\0").filter(Boolean).slice(1) };
    } catch (e) { return null; }
  }

  // Kills the agent instance with `signal` and resolves once the watchdog's next
  // instance has registered with the relay.
  async crashInstance(signal = "SIGKILL") {
    const previous = this.agentInstance();
    if (!previous) { throw new Error("no agent instance to crash"); }
    const since = this.logMark();
    process.kill(previous.pid, signal);
    await this.waitFor(() => { const i = this.agentInstance(); return i && i.pid !== previous.pid; },
      "the instance started again after " + signal, 60000);
    await this.waitForLog(/Register client to the proxy, session: \d+/, { since });
    return since;
  }

  launches() {
    try {
      return fs.readFileSync(this.launchesFile, "utf8").split("\n").filter(Boolean)
        .map((l) => ({ args: (l.match(/\u0002[^\u0003]*\u0003/g) || []).map((a) => a.slice(1, -1)) }));
    } catch (e) { return []; }
  }

  keys(args) { execFileSync("xdotool", args, { env: this.env() }); }

  // ------------------------------------------------------------------ browser

  // A home folder for a browser whose own NSS database trusts the relay's and
  // the stand-in's CAs, and nothing else of ours.
  browserHome() {
    const home = path.join(this.scratch, "browser-home");
    makeTrustingHome(home, [["Tandrel relay CA", this.relay.ca], ["Tandrel service CA", this.standin.ca]]);
    return home;
  }

  // Where the browser finds the service's and the relay's host names: the first
  // rule that matches a host (and port) applies.
  hostResolverRules() {
    return ["MAP " + SERVICE_HOST + ":443 127.0.0.1:" + this.standin.port, "MAP *.tandrel.example 127.0.0.1"];
  }

  async openPage() {
    if (!fs.existsSync(CHROMIUM)) { throw new SkipScenario(CHROMIUM + " is not installed"); }
    execFileSync("bash", [path.join(WEB_ROOT, "install-test-deps.sh")], { stdio: ["ignore", "ignore", "inherit"] });
    const { chromium } = require(path.join(WEB_ROOT, "node_modules", "playwright-core"));
    const browserHome = this.browserHome();
    this.context = await chromium.launchPersistentContext(path.join(this.scratch, "browser-profile"), {
      executablePath: CHROMIUM,
      headless: true,
      env: this.env({ HOME: browserHome }),
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--host-resolver-rules=" + this.hostResolverRules().join(", ")],
    });
    this.page = await this.context.newPage();
    await this.connectPage();
    return this.page;
  }

  // Loads the page and connects it until the agent answers the handshake.
  async connectPage() {
    const page = this.page;
    await this.waitFor(async () => {
      await page.goto("https://" + SERVICE_HOST + "/");
      await page.click("#connect");
      await page.waitForFunction(() => ["ready", "failed", "closed"].includes(
        document.getElementById("status").dataset.state), null, { timeout: WAIT_MS });
      return page.evaluate(() => document.getElementById("status").dataset.state === "ready");
    }, "the page to reach the agent");
  }

  async pageReply(action) {
    const page = this.page;
    const before = await page.$$eval("#log li.result, #log li.error", (l) => l.length);
    await action();
    await page.waitForFunction((n) => document.querySelectorAll("#log li.result, #log li.error").length > n,
      before, { timeout: WAIT_MS });
    return page.$$eval("#log li.result, #log li.error", (l, n) => l[n].textContent, before);
  }

  async edit(id) {
    const button = "#attachments tr[data-id='" + id + "'] button.edit:not([disabled])";
    await this.page.waitForSelector(button, { timeout: WAIT_MS });
    return this.pageReply(() => this.page.click(button));
  }

  async openByForm({ docId, mimeType, authToken = "", domain = "us" }) {
    const page = this.page;
    await page.fill("#docId", docId);
    await page.fill("#mimeType", mimeType);
    await page.fill("#authToken", authToken);
    await page.selectOption("#domain", domain);
    return this.pageReply(() => page.click("#open"));
  }

  // ------------------------------------------------------------------ stop

  markedPids() {
    const pids = [];
    for (const entry of fs.readdirSync("/proc")) {
      if (!/^\d+$/.test(entry) || Number(entry) === process.pid) { continue; }
      try {
        const environ = fs.readFileSync("/proc/" + entry + "/environ", "latin1");
        if (environ.split("\0").includes(this.mark)) { pids.push(Number(entry)); }
      } catch (e) { /* ended or not ours */ }
    }
    return pids;
  }

  async stop() {
    if (this.context) {
      await Promise.race([this.context.close().catch(() => {}), sleep(10000)]);
      this.context = null;
    }
    await this.stopAgent().catch(() => {});
    for (const { child } of this.children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) { continue; }
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await Promise.race([ended, sleep(5000)]);
    }
    if (this.forwarder) {
      await this.serviceDown();
      this.forwarder = null;
    }
    // Whatever the agent started (the test application, LibreOffice) and anything
    // that outlived a SIGTERM.
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      const pids = this.markedPids();
      for (const pid of pids) { try { process.kill(pid, signal); } catch (e) { /* gone */ } }
      if (pids.length) {
        await this.waitFor(() => this.markedPids().length === 0, "leftover processes", 5000).catch(() => {});
      }
    }
    for (const { child } of this.children) {
      if (child.exitCode === null && child.signalCode === null) { child.kill("SIGKILL"); }
    }
  }

  // Prints the agent's log and the programs' output, to find out why a scenario failed.
  dumpLogs() {
    console.log("# ---- kiv_client.log");
    console.log(this.agentLog().split("\n").slice(-400).map((l) => "# " + l).join("\n"));
    for (const name of fs.readdirSync(this.dirs.logs)) {
      console.log("# ---- " + name);
      const text = fs.readFileSync(path.join(this.dirs.logs, name), "utf8");
      console.log(text.split("\n").slice(-60).map((l) => "# " + l).join("\n"));
    }
  }

  async startAll({ agent = true, page = true } = {}) {
    await this.startStandin();
    await this.startRelay();
    await this.startNotifications();
    if (agent) { await this.startAgent(); }
    if (agent && page) { await this.openPage(); }
  }
}

class SkipScenario extends Error {}

// Runs one scenario with a fresh fixture and exits with its result.
function runScenario(name, body, options = {}) {
  let fx;
  let skipped = null;
  // Stopped from outside (ctest's time-out, Ctrl-C): still stop what was started.
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    process.once(signal, () => {
      console.log("not ok - stopped by " + signal);
      const done = () => {
        if (fx && !process.env.TANDREL_E2E_KEEP) { fs.rmSync(fx.scratch, { recursive: true, force: true }); }
        process.exit(1);
      };
      (fx ? fx.stop() : Promise.resolve()).then(done, done);
    });
  }
  (async () => {
    console.log("# " + name);
    fx = new (options.Fixture || ProductFixture)(options);
    for (const [what, program] of Object.entries(fx.programs)) {
      if (!program || !fs.existsSync(program)) { throw new Error("no " + what + " program: " + program); }
    }
    await body(fx);
  })().catch((e) => {
    if (e instanceof SkipScenario) {
      skipped = e.message;
      return;
    }
    console.log("not ok - " + (e && e.stack || e));
    if (fx) { fx.failures += 1; }
  }).then(async () => {
    if (!fx) { process.exit(1); }
    if (fx.failures && !process.env.TANDREL_E2E_QUIET) { fx.dumpLogs(); }
    await fx.stop().catch((e) => console.log("# stopping: " + e.message));
    if (process.env.TANDREL_E2E_KEEP) {
      console.log("# scratch kept: " + fx.scratch);
    } else {
      fs.rmSync(fx.scratch, { recursive: true, force: true });
    }
    if (skipped) {
      console.log("SKIP: " + skipped);
      process.exit(77);
    }
    console.log(fx.failures ? fx.failures + " check(s) failed" : "all checks passed");
    process.exit(fx.failures ? 1 : 0);
  });
}

module.exports = { ProductFixture, makeTrustingHome, runScenario, SkipScenario, NOTIFICATION_KINDS, ALERT_KINDS,
  SERVICE_HOST, RELAY_HOST, DEPLOYMENT };
