#!/usr/bin/env node
// Two users on one machine, one relay: each user's agent gets the requests of
// that user's pages and never the other's. The second user is the nobody
// account, whose agent and page run under its own uid with folders of its own.
"use strict";

const { execFileSync, spawn } = require("child_process");
const fs = require("fs");
const path = require("path");
const { runScenario } = require("./productfixture");

const NOBODY = 65534;
const RELAY_HOST = "local-editor.tandrel.example";

function asNobody(program, args) {
  return ["--reuid=" + NOBODY, "--regid=" + NOBODY, "--clear-groups", program].concat(args);
}

// Everything the second user's programs read lies in one folder of theirs: the
// build and source trees need not be readable by them.
function prepareSecondUser(fx) {
  const root = path.join(fx.scratch, "nobody");
  const d = {
    root,
    home: path.join(root, "home"),
    config: path.join(root, "home", ".config"),
    data: path.join(root, "home", ".local", "share"),
    runtime: path.join(root, "runtime"),
    etc: path.join(root, "etc"),
    bin: path.join(root, "bin"),
  };
  for (const dir of Object.values(d)) { fs.mkdirSync(dir, { recursive: true, mode: 0o700 }); }
  d.client = path.join(d.bin, "TandrelDocumentEditorClient");
  fs.copyFileSync(fx.programs.client, d.client);
  fs.chmodSync(d.client, 0o755);
  fs.cpSync(path.join(__dirname, "..", "..", "web", "node_modules", "ws"), path.join(d.bin, "node_modules", "ws"),
    { recursive: true });
  fs.copyFileSync(path.join(__dirname, "pageclient.js"), path.join(d.bin, "pageclient.js"));
  d.relayCa = path.join(d.etc, "relay-ca.pem");
  d.serviceCa = path.join(d.etc, "service-ca.pem");
  fs.copyFileSync(fx.relay.ca, d.relayCa);
  fs.copyFileSync(fx.standin.ca, d.serviceCa);
  // The first user's settings, with the trusted CAs where this user can read them.
  const settings = fs.readFileSync(path.join(fx.dirs.agentEtc, "registry.ini"), "utf8")
    .split(fx.relay.ca).join(d.relayCa).split(fx.standin.ca).join(d.serviceCa);
  fs.writeFileSync(path.join(d.etc, "registry.ini"), settings);
  execFileSync("chown", ["-R", NOBODY + ":" + NOBODY, root]);
  d.log = path.join(d.data, "TandrelDocumentEditor", "logs", "kiv_client.log");
  return d;
}

// The second user's watchdog, without the first user's display and session bus.
function startSecondAgent(fx, d) {
  const out = fs.openSync(path.join(fx.dirs.logs, "agent-nobody.log"), "a");
  const child = spawn("setpriv", asNobody(d.client, []), {
    stdio: ["ignore", out, out],
    cwd: d.root,
    env: {
      PATH: process.env.PATH, HOME: d.home, XDG_CONFIG_HOME: d.config, XDG_DATA_HOME: d.data,
      XDG_RUNTIME_DIR: d.runtime, TANDREL_SYSCONF_DIR: d.etc, TANDREL_E2E_RUN: fx.scratch,
    },
  });
  fs.closeSync(out);
  fx.children.push({ name: "agent-nobody", child });
  return child;
}

function readLog(file) {
  try { return fs.readFileSync(file, "utf8"); } catch (e) { return ""; }
}

// One tab of the second user; its printed replies.
function secondUserPage(d, open = []) {
  const out = execFileSync("setpriv", asNobody(process.execPath,
    [path.join(d.bin, "pageclient.js"), d.relayCa, RELAY_HOST].concat(open)), { cwd: d.root, timeout: 30000 });
  return out.toString().split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

runScenario("two users: the relay gives each user's agent only that user's requests", async (fx) => {
  await fx.startAll();
  const d = prepareSecondUser(fx);
  startSecondAgent(fx, d);
  await fx.waitFor(() => new RegExp("Register client to the proxy, session: " + NOBODY).test(readLog(d.log)),
    "the second user's agent to register");
  fx.check(new RegExp("Register client to the proxy, session: " + process.getuid() + "\\b").test(fx.agentLog()),
    "the first user's agent registered its own session");

  // The first user's page reaches the first user's agent only.
  const mine = await fx.addAttachment("Mine.txt", "first user's\n");
  fx.check(/is being opened/.test(await fx.edit(mine)), "the first user's page opens a document");
  await fx.waitFor(() => fx.documentState(mine + "/Mine.txt") === "ready", "the first user's document");
  const request = (id) => new RegExp("openDocument request for " + id + "/");
  fx.check(!request(mine).test(readLog(d.log)), "the second user's agent never sees the first user's request");

  // The second user's tab reaches the second user's agent only.
  const theirs = await fx.addAttachment("Theirs.txt", "second user's\n");
  const token = (await fx.control("POST", "/control/tokens", { attachment: theirs, user: "7", ttlSeconds: "600" }))
    .token;
  const replies = secondUserPage(d, [theirs + "/Theirs.txt", "text/plain", token, "7"]);
  const handshake = replies.find((r) => r.reply && r.reply.agentApiVersion !== undefined);
  fx.check(handshake && handshake.reply.code === "ok", "an agent answers the second user's handshake: " +
    JSON.stringify(replies));
  const answer = replies.find((r) => r.reply && r.reply.commandId === "cmd-1");
  fx.check(answer && answer.reply.success === "true", "the second user's request is taken: " + JSON.stringify(answer));
  await fx.waitFor(() => request(theirs).test(readLog(d.log)), "the second user's agent to get the request");
  fx.check(!request(theirs).test(fx.agentLog()), "the first user's agent never sees the second user's request");
  await fx.waitFor(async () => (await fx.requests()).some((r) => r.endpoint === "download" && r.attachment === theirs),
    "the second user's agent to download its document");
  const store = path.join(d.data, "TandrelDocumentEditor", "db", "data", theirs, "Theirs.txt");
  await fx.waitFor(() => fs.existsSync(store) && fs.readFileSync(store, "utf8") === "second user's\n",
    "the document in the second user's store");
  fx.check(fs.statSync(store).uid === NOBODY, "the document belongs to the second user");
  fx.check(!fs.existsSync(fx.documentPath(theirs + "/Theirs.txt")), "the first user's store does not have it");
});
