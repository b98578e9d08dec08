#!/usr/bin/env node
// A locked session takes the agent off the relay: while the screen is locked no
// page reaches it, and after the unlock it serves again. The login manager is
// python3-dbusmock's logind on a bus of our own that stands in for the system bus.
"use strict";

const { execFileSync } = require("child_process");
const { runScenario } = require("./productfixture");

const SESSION = "c7";
const SESSION_PATH = "/org/freedesktop/login1/session/" + SESSION;

async function startSystemBus(fx) {
  const daemon = fx.spawnLogged("system-bus", "dbus-daemon",
    ["--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address=1"], { pipeStdout: true });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    daemon.once("exit", (code) => reject(new Error("the bus daemon ended with " + code)));
    daemon.stdout.on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) { resolve(text.split("\n")[0]); }
    });
  });
  daemon.stdout.resume();
  return address;
}

function busCall(address, dest, objectPath, method, args = []) {
  return execFileSync("gdbus", ["call", "--system", "--dest", dest, "--object-path", objectPath, "--method", method]
    .concat(args), { env: Object.assign({}, process.env, { DBUS_SYSTEM_BUS_ADDRESS: address }) }).toString();
}

async function startLogind(fx, address) {
  fx.spawnLogged("logind", "/usr/bin/python3", ["-m", "dbusmock", "--template", "logind", "--system"],
    { env: { DBUS_SYSTEM_BUS_ADDRESS: address } });
  await fx.waitFor(() => /true/.test(busCall(address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner", ["org.freedesktop.login1"])), "the mock logind");
  busCall(address, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
    [SESSION, "seat0", String(process.getuid()), "tester", "true"]);
}

function setLocked(address, locked) {
  busCall(address, "org.freedesktop.login1", SESSION_PATH, "org.freedesktop.login1.Session.SetLockedHint",
    [locked ? "true" : "false"]);
}

// One attempt of the page to reach an agent: its final status.
async function tryConnect(fx) {
  const page = fx.page;
  await page.goto("https://www.tandrel.example/");
  await page.click("#connect");
  await page.waitForFunction(() => ["ready", "failed", "closed"].includes(
    document.getElementById("status").dataset.state), null, { timeout: 30000 });
  return page.evaluate(() => ({ state: document.getElementById("status").dataset.state,
    text: document.getElementById("status").textContent }));
}

runScenario("session lock: the agent leaves the relay while the session is locked", async (fx) => {
  await fx.startAll({ agent: false });
  const address = await startSystemBus(fx);
  await startLogind(fx, address);
  // The agent finds its login session through these.
  await fx.startAgent({ env: { DBUS_SYSTEM_BUS_ADDRESS: address, XDG_SESSION_ID: SESSION } });
  await fx.openPage();
  const before = await fx.addAttachment("Before.txt", "before\n");
  fx.check(/is being opened/.test(await fx.edit(before)), "the page opens a document while unlocked");

  let since = fx.logMark();
  setLocked(address, true);
  await fx.waitForLog(/Deactivate IPC server/, { since });
  const locked = await fx.waitFor(async () => {
    const status = await tryConnect(fx);
    return status.state !== "ready" && status;
  }, "the page to find no agent");
  fx.check(locked.state === "closed" && /did not answer/.test(locked.text),
    "while locked the page's request finds no agent: " + JSON.stringify(locked));
  fx.check(!/Register client to the proxy/.test(fx.agentLog().slice(since)), "the agent stays off while locked");

  since = fx.logMark();
  setLocked(address, false);
  await fx.waitForLog(/Activate IPC server/, { since });
  await fx.waitForLog(/Register client to the proxy, session: \d+/, { since });
  await fx.connectPage();
  const after = await fx.addAttachment("After.txt", "after\n");
  fx.check(/is being opened/.test(await fx.edit(after)), "after the unlock the page opens a document again");
  await fx.waitFor(() => fx.documentState(after + "/After.txt") === "ready", "the document opened after the unlock");
});
