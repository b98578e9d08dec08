// winefixture.js: the Windows programs end to end under wine.
//
// WineFixture is the product fixture of tests/e2e (productfixture.js) with the
// Windows side under wine: the relay (TandrelDocumentEditorService.exe) installed
// and started as a service of wine's service manager, the agent
// (TandrelDocumentEditorClient.exe) started as the watchdog, its settings in the
// registry of the wine prefix (the machine's Deployment values, the user's shell
// folders moved to the scenario's own folders) and restored afterwards. The
// stand-in service and headless Chromium stay on Linux. Chromium's page reaches
// the relay through browserbridge.exe, a process of the wine session that owns the
// relay-side connection as a Windows browser would (the relay finds the page's
// session by that process).
//
// Runs on the display and the wine server of the Windows lane (scripts/test-win.sh:
// WINEPREFIX, DISPLAY, wine's services already started); without a display the
// scenario is skipped. The relay's fixed ports and the user's shell folders must
// not be used by another test at the same time (ctest resource locks).
//
//   const { runWineScenario } = require("./winefixture");
//   runWineScenario("name", async (fx) => { await fx.startAll(); ... });
//
// Beyond the product fixture:
//   wine(args) → output        a program of the prefix, waited for (no pipe held)
//   registry(changes, then)    [{key, name, type, data}] (data null: value removed), then
//                              the batch lines `then`; every value and key is put back
//                              when the scenario ends
//   associate(ext, progId, command)  the file type of `ext`, undone at the end
//   winPath(unixPath)          the path as wine's programs see it
//   agentInstance() → {pid, args}; crashInstance() → log mark before an access violation
//   killInstance() → output of taskkill /f on the agent instance
//   windows(namePattern) → X window ids; balloons() → those of wine's tray
//   snapshot(name): a screenshot when TANDREL_E2E_SCREENSHOTS names a folder
"use strict";

const { execFileSync, spawn } = require("child_process");
const fs = require("fs");
const net = require("net");
const path = require("path");
const { ProductFixture, runScenario, SkipScenario, SERVICE_HOST, RELAY_HOST, DEPLOYMENT } =
  require("../e2e/productfixture");

const SERVICE_NAME = "TandrelDocumentEditorService";
const MACHINE_SETTINGS = "HKEY_LOCAL_MACHINE\\" + DEPLOYMENT;
const SHELL_FOLDERS = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const AGENT_SETTINGS = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tandrel\\TandrelDocumentEditor\\TandrelDocumentEditorClient";
// File types: wine reads them from the machine's classes only (it does not
// merge the user's own classes into them).
const CLASSES = "HKEY_CLASSES_ROOT";
// A crashing program ends with its exception code, as on a machine without a
// debugger (wine would start its own).
const AEDEBUG = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
const RELAY_BROWSER_PORT = 22112;
const RELAY_AGENT_PORT = 23112;
const WAIT_MS = 30000;
// Wine's own programs: they serve the whole prefix and outlive a scenario.
const WINE_SYSTEM = new RegExp("(^|[\\\\/])(wineserver\\w*|(" +
  ["services", "winedevice", "plugplay", "explorer", "rpcss", "svchost", "conhost", "winemenubuilder"].join("|") +
  ")\\.exe)$", "i");

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// A path as wine's programs see it (drive Z: is the root of the Linux file system).
function winPath(unixPath) { return "Z:" + path.resolve(unixPath).replace(/\//g, "\\"); }

// A value in a .reg file.
function regData(type, data) {
  if (type === "REG_SZ") { return "\"" + data.replace(/\\/g, "\\\\").replace(/"/g, "\\\"") + "\""; }
  if (type === "REG_EXPAND_SZ") {
    return "hex(2):" + Array.from(Buffer.from(data + "\0", "utf16le")).map((b) => b.toString(16).padStart(2, "0"))
      .join(",");
  }
  if (type === "REG_DWORD") { return "dword:" + (Number(data) >>> 0).toString(16).padStart(8, "0"); }
  throw new Error("unsupported registry type " + type);
}

// `reg query` output of several keys, each after a line "==== <index>": per key
// null (no such key) or {name: {type, data}} ("" names the default value).
function parseQueries(text, count) {
  const result = new Array(count).fill(null);
  let current = -1;
  for (const line of text.split("\n")) {
    const mark = /^==== (\d+)/.exec(line);
    if (mark) { current = Number(mark[1]); continue; }
    if (current < 0) { continue; }
    if (/^HKEY_/.test(line) && result[current] === null) { result[current] = {}; continue; }
    const value = /^ {4}(.+?) {4}(REG_[A-Z_]+)(?: {4}(.*))?$/.exec(line);
    if (value && result[current]) {
      const name = value[1] === "(Default)" ? "" : value[1];
      result[current][name] = { type: value[2], data: value[3] || "" };
    }
  }
  return result;
}

class WineFixture extends ProductFixture {
  constructor(options = {}) {
    super(options);
    this.programs.bridge = process.env.TANDREL_BROWSER_BRIDGE;
    this.programs.crash = process.env.TANDREL_INSTANCE_CRASH;
    this.programs.rotholder = process.env.TANDREL_ROT_HOLDER;
    this.dirs.appData = path.join(this.scratch, "appdata");
    this.dirs.agentData = path.join(this.dirs.appData, "TandrelDocumentEditor");
    for (const d of [this.dirs.appData, this.dirs.desktop]) { fs.mkdirSync(d, { recursive: true }); }
    this.saved = new Map(); // key → null (made by us) or {name: {type, data} | null}
    this.serviceInstalled = false;
    this.bridge = null;
  }

  winPath(unixPath) { return winPath(unixPath); }

  wineEnv(extra = {}) { return this.env(Object.assign({ WINEDEBUG: "-all" }, extra)); }

  // Runs a program of the prefix and returns its output (carriage returns gone).
  // The output goes through a file: a wine program may leave a process behind that
  // would hold a pipe open.
  wine(args, { timeout = 60000 } = {}) {
    const file = path.join(this.dirs.logs, "wine-call.out");
    const out = fs.openSync(file, "w");
    try {
      execFileSync("wine", args, { stdio: ["ignore", out, out], env: this.wineEnv(), timeout });
    } catch (e) {
      // A program that failed says why in its output, which the caller looks at.
    } finally {
      fs.closeSync(out);
    }
    return fs.readFileSync(file, "utf8").replace(/\r/g, "");
  }

  // Runs the lines as a batch file of wine's command interpreter.
  batch(name, lines, options) {
    const file = path.join(this.scratch, name + ".bat");
    fs.writeFileSync(file, lines.join("\r\n") + "\r\n");
    return this.wine(["cmd", "/c", winPath(file)], options);
  }

  // A .reg file of the blocks, for `reg import`.
  regFile(name, blocks) {
    const file = path.join(this.scratch, name + ".reg");
    const text = "Windows Registry Editor Version 5.00\r\n\r\n" + blocks.join("\r\n\r\n") + "\r\n";
    fs.writeFileSync(file, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, "utf16le")]));
    return winPath(file);
  }

  // Sets registry values ([{key, name, type, data}]: type REG_SZ unless given, data
  // null removes the value, name "" is the key's default value), then runs the
  // batch lines `then`, all in one command interpreter; returns what `then`
  // printed. What the values were is put back by restoreRegistry.
  registry(changes, then = []) {
    const keys = [...new Set(changes.map((c) => c.key))];
    // Importing a key makes its missing parents too: they are looked at as well
    // (those two levels below a root and deeper).
    const withParents = keys.flatMap((key) => {
      const parts = key.split("\\");
      return parts.map((_, i) => parts.slice(0, i + 1).join("\\")).slice(2).concat([key]);
    });
    const unknown = [...new Set(withParents)].filter((k) => !this.saved.has(k));
    const blocks = keys.map((key) => ["[" + key + "]"].concat(changes.filter((c) => c.key === key).map((c) =>
      (c.name === "" ? "@" : regData("REG_SZ", c.name)) + "=" +
      (c.data === null ? "-" : regData(c.type || "REG_SZ", String(c.data))))).join("\r\n"));
    const lines = ["@echo off"];
    unknown.forEach((key, i) => lines.push("echo ==== " + i, "reg query \"" + key + "\" 2>nul"));
    lines.push("echo ==== end", "reg import " + this.regFile("settings", blocks) + " 2>nul",
      "if errorlevel 1 echo ==== import failed");
    const output = this.batch("registry", lines.concat(then));
    const end = output.indexOf("==== end\n");
    const before = parseQueries(output.slice(0, end), unknown.length);
    unknown.forEach((key, i) => this.saved.set(key, before[i] === null ? null : { values: before[i], names: {} }));
    for (const c of changes) {
      const saved = this.saved.get(c.key);
      if (saved && !(c.name in saved.names)) { saved.names[c.name] = saved.values[c.name] || null; }
    }
    const rest = output.slice(end + "==== end\n".length);
    if (end < 0 || rest.includes("==== import failed")) { throw new Error("the registry settings failed: " + output); }
    return rest;
  }

  // The registry as it was before the scenario (keys made here are removed), then
  // the batch lines `before` ran first.
  restoreRegistry(before = []) {
    const blocks = [];
    // The deepest keys first.
    const keys = [...this.saved.keys()].sort((a, b) => b.length - a.length);
    for (const key of keys) {
      const saved = this.saved.get(key);
      if (saved === null) {
        blocks.push("[-" + key + "]");
        continue;
      }
      if (Object.keys(saved.names).length === 0) { continue; }
      blocks.push(["[" + key + "]"].concat(Object.entries(saved.names).map(([name, old]) =>
        (name === "" ? "@" : regData("REG_SZ", name)) + "=" + (old === null ? "-" : regData(old.type, old.data))))
        .join("\r\n"));
    }
    this.saved.clear();
    const lines = ["@echo off"].concat(before);
    if (blocks.length) {
      lines.push("reg import " + this.regFile("restore", blocks) + " 2>nul", "if errorlevel 1 echo ==== import failed");
    }
    const output = this.batch("restore", lines);
    if (output.includes("==== import failed")) { throw new Error("the registry was not restored: " + output); }
    return output;
  }

  // The file type of `extension`: opened with `command` (%1 the document).
  associate(extension, progId, command) {
    const key = CLASSES + "\\" + progId;
    this.registry([
      { key: CLASSES + "\\" + extension, name: "", data: progId },
      { key, name: "", data: "Test document of the end-to-end scenarios" },
      { key: key + "\\shell", name: "", data: "open" },
      { key: key + "\\shell\\open", name: "", data: "Open" },
      { key: key + "\\shell\\open\\command", name: "", data: command },
    ]);
  }

  // ------------------------------------------------------------------ relay

  async startRelay() {
    const identityDir = this.makeIdentity("relay-identity", [RELAY_HOST]);
    this.relay = { identityDir, ca: path.join(identityDir, "ca.pem") };
    // Wine's services live while a program of the prefix runs: a command
    // interpreter waiting on our pipe keeps them for the scenario.
    const keeper = spawn("wine", ["cmd.exe"], { stdio: ["pipe", "ignore", "ignore"], env: this.wineEnv() });
    keeper.on("error", (e) => console.log("# wine keeper: " + e.message));
    this.children.push({ name: "wine-keeper", child: keeper });
    this.keeper = keeper;

    const relaySettings = [
      { key: MACHINE_SETTINGS, name: "RelayCertificateChainFile",
        data: winPath(path.join(identityDir, "relay-chain.pem")) },
      { key: MACHINE_SETTINGS, name: "RelayPrivateKeyFile", data: winPath(path.join(identityDir, "relay.key")) },
      { key: MACHINE_SETTINGS, name: "RelayPassPhraseFile", data: winPath(path.join(identityDir, "relay.pass")) },
      { key: AEDEBUG, name: "Debugger", data: "" },
    ];
    // With the stand-in serving, the agent's settings go in at the same time.
    const agentSettings = this.standin ? this.agentSettings() : [];
    const service = "\"" + winPath(this.programs.relay) + "\"";
    // One left over from an interrupted run goes first.
    const output = this.registry(relaySettings.concat(agentSettings),
      [service + " -remove >nul", service + " -install", "net start " + SERVICE_NAME]);
    this.serviceInstalled = true;
    this.agentSettingsWritten = agentSettings.length > 0;
    fs.appendFileSync(path.join(this.dirs.logs, "relay.log"), output);
    for (const port of [RELAY_BROWSER_PORT, RELAY_AGENT_PORT]) {
      await this.waitFor(() => this.listening(port), "the relay service on port " + port + " (" + output.trim() + ")");
    }
    await this.startBridge();
    return this.relay;
  }

  listening(port) {
    return new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1");
      s.once("connect", () => { s.destroy(); resolve(true); });
      s.once("error", () => resolve(false));
    });
  }

  relayState() {
    const m = /STATE\s*:\s*\d+\s+([A-Z_]+)/.exec(this.wine(["sc", "query", SERVICE_NAME]));
    return m ? m[1] : null;
  }

  async startBridge() {
    const child = spawn("wine", [this.programs.bridge, String(RELAY_BROWSER_PORT)],
      { stdio: ["pipe", "pipe", fs.openSync(path.join(this.dirs.logs, "bridge.log"), "a")], env: this.wineEnv() });
    this.children.push({ name: "browserbridge", child });
    const port = await new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error("the browser bridge did not start: " + text)), WAIT_MS);
      child.once("exit", (code) => reject(new Error("the browser bridge ended with " + code)));
      child.stdout.on("data", (chunk) => {
        text += chunk.toString();
        const m = /listening (\d+)/.exec(text);
        if (m) { clearTimeout(timer); resolve(Number(m[1])); }
      });
    });
    child.stdout.resume();
    this.bridge = { child, port };
  }

  // The page's relay connections on the browsers' port go through the bridge.
  hostResolverRules() {
    return ["MAP " + RELAY_HOST + ":" + RELAY_BROWSER_PORT + " 127.0.0.1:" + this.bridge.port]
      .concat(super.hostResolverRules());
  }

  async startNotifications() {} // Windows shows the agent's balloons itself

  // ------------------------------------------------------------------ agent

  // The agent's settings: the machine's Deployment values (extra ones in `extra`),
  // its log level and the user's data and desktop folders.
  agentSettings(extra = {}) {
    const values = Object.assign({
      HostUs: "https://" + SERVICE_HOST + "/",
      StatisticsUrl: "https://" + SERVICE_HOST + "/stat/documenteditor_win",
      ConnectTo: SERVICE_HOST + ":443:127.0.0.1:" + this.standin.agentPort,
      ServiceCaFile: winPath(this.standin.ca),
      RelayCaFile: winPath(this.relay.ca),
      RelayHostName: RELAY_HOST,
    }, extra);
    return Object.entries(values).map(([name, data]) => ({ key: MACHINE_SETTINGS, name, data })).concat([
      { key: AGENT_SETTINGS, name: "Level", data: "DEBUG" },
      { key: SHELL_FOLDERS, name: "AppData", type: "REG_EXPAND_SZ", data: winPath(this.dirs.appData) },
      { key: SHELL_FOLDERS, name: "Desktop", type: "REG_EXPAND_SZ", data: winPath(this.dirs.desktop) },
    ]);
  }

  writeAgentSettings(extra = {}) {
    this.registry(this.agentSettings(extra));
    this.agentSettingsWritten = true;
  }

  async startAgent({ settings } = {}) {
    if (!this.agentSettingsWritten || settings) { this.writeAgentSettings(settings); }
    const since = this.logMark();
    const out = fs.openSync(path.join(this.dirs.logs, "agent.log"), "a");
    const child = spawn("wine", [this.programs.client], { stdio: ["ignore", out, out], env: this.wineEnv() });
    fs.closeSync(out);
    child.on("error", (e) => console.log("# agent: " + e.message));
    this.agent = child;
    await this.waitForLog(/Register client to the proxy, session: \d+/, { since, timeout: WAIT_MS });
    return child;
  }

  // A process's command line as wine shows it: the Windows program, then its arguments.
  commandLine(pid) {
    try {
      return fs.readFileSync("/proc/" + pid + "/cmdline", "utf8").split("\0").filter(Boolean);
    } catch (e) { return []; }
  }

  markedPids() {
    return super.markedPids().filter((pid) => {
      const args = this.commandLine(pid);
      return !(args.length && WINE_SYSTEM.test(args[0]));
    });
  }

  agentPids() {
    const exe = path.basename(this.programs.client).toLowerCase();
    return this.markedPids().filter((pid) => {
      const args = this.commandLine(pid);
      return args.length > 0 && /[\\/]/.test(args[0]) && args[0].toLowerCase().endsWith(exe);
    });
  }

  // The watchdog has no arguments; its instance starts with "--instance".
  agentInstance() {
    for (const pid of this.agentPids()) {
      const args = this.commandLine(pid).slice(1);
      if (args[0] === "--instance") { return { pid, args }; }
    }
    return null;
  }

  watchdogPid() {
    return this.agentPids().find((pid) => this.commandLine(pid).length === 1) || null;
  }

  async stopAgent() {
    // The watchdog first, so that it starts nothing again.
    const watchdog = this.watchdogPid();
    if (watchdog) { try { process.kill(watchdog, "SIGKILL"); } catch (e) { /* gone */ } }
    for (const pid of this.agentPids()) { try { process.kill(pid, "SIGKILL"); } catch (e) { /* gone */ } }
    await this.waitFor(() => this.agentPids().length === 0, "the agent to end", 10000).catch(() => {});
    this.agent = null;
  }

  // An access violation in the agent instance (a thread of its own started at
  // address zero); resolves with the log mark before it once the watchdog's next
  // instance has registered with the relay.
  async crashInstance() {
    const previous = this.agentInstance();
    if (!previous) { throw new Error("no agent instance to crash"); }
    const since = this.logMark();
    const output = this.wine([this.programs.crash, "crash", path.basename(this.programs.client)]);
    console.log("# instancecrash: " + output.trim().replace(/\n/g, " | "));
    await this.waitFor(() => { const i = this.agentInstance(); return i && i.pid !== previous.pid; },
      "the instance started again after the access violation", 60000);
    await this.waitForLog(/Register client to the proxy, session: \d+/, { since });
    return since;
  }

  // taskkill /f on the agent instance, found by its parent, the watchdog.
  killInstance() {
    const pid = this.wine([this.programs.crash, "find", path.basename(this.programs.client)]).trim();
    if (!/^\d+$/.test(pid)) { throw new Error("no agent instance: " + pid); }
    return this.wine(["taskkill", "/f", "/pid", pid]).trim();
  }

  // ------------------------------------------------------------------ desktop

  // Mapped X windows whose name matches.
  windows(pattern) {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--name", pattern],
        { env: this.env(), stdio: ["ignore", "pipe", "ignore"] }).toString().split("\n").filter(Boolean);
    } catch (e) { return []; } // none found
  }

  // The balloons wine's system tray shows: mapped windows of wine's explorer
  // without a name.
  balloons() {
    let ids = [];
    try {
      ids = execFileSync("xdotool", ["search", "--onlyvisible", "--class", "^explorer\\.exe$"],
        { env: this.env(), stdio: ["ignore", "pipe", "ignore"] }).toString().split("\n").filter(Boolean);
    } catch (e) { return []; } // none found
    return ids.filter((id) => this.windowName(id) === "");
  }

  windowName(id) {
    try {
      return execFileSync("xdotool", ["getwindowname", id], { env: this.env() }).toString().trim();
    } catch (e) { return null; }
  }

  // With TANDREL_E2E_SCREENSHOTS naming a folder: the screen as it is now, as
  // <name>.png in that folder.
  snapshot(name) {
    const dir = process.env.TANDREL_E2E_SCREENSHOTS;
    if (!dir) { return null; }
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, name + ".png");
    execFileSync("import", ["-window", "root", file], { env: this.env(), stdio: "ignore" });
    console.log("# screenshot: " + file);
    return file;
  }

  // ------------------------------------------------------------------ the whole

  async startAll({ agent = true, page = true } = {}) {
    if (!process.env.DISPLAY) {
      throw new SkipScenario("no X display: run under the Windows lane (scripts/test-win.sh)");
    }
    await this.startStandin();
    await this.startRelay();
    if (agent) { await this.startAgent(); }
    if (agent && page) { await this.openPage(); }
  }

  async stop() {
    if (this.context) {
      await Promise.race([this.context.close().catch(() => {}), sleep(10000)]);
      this.context = null;
    }
    await this.stopAgent().catch(() => {});
    // The relay service goes (stopped first), then the settings it read.
    const removal = this.serviceInstalled ? ["\"" + winPath(this.programs.relay) + "\" -remove"] : [];
    this.serviceInstalled = false;
    try {
      fs.appendFileSync(path.join(this.dirs.logs, "relay.log"), this.restoreRegistry(removal));
    } catch (e) { console.log("# removing the relay service and restoring the registry: " + e.message); }
    if (this.keeper) { this.keeper.stdin.end(); }
    await super.stop();
  }

  dumpLogs() {
    super.dumpLogs();
    if (this.serviceInstalled) { console.log("# relay service state: " + this.relayState()); }
  }
}

function runWineScenario(name, body) { runScenario(name, body, { Fixture: WineFixture }); }

module.exports = { WineFixture, runWineScenario };
