#!/usr/bin/env node
// An agent instance that dies while a known application's document is being
// downloaded leaves the service's edit lock taken: the instance the watchdog starts
// next gives it back, also when it dies itself before the lock is back, and only
// then removes the half-made copy.
"use strict";

const fs = require("fs");
const path = require("path");
const { runScenario, SkipScenario } = require("./productfixture");

runScenario("restart clean-up: the lock of an interrupted download goes back", async (fx) => {
  if (!fs.existsSync("/usr/bin/soffice")) { throw new SkipScenario("LibreOffice is not installed"); }
  // A crashing agent writes its core file into its working folder: keep it in ours.
  process.chdir(fx.dirs.scratch);
  await fx.startAll();
  const id = await fx.addAttachment("Plan.odt", "not opened in this scenario");
  const docId = id + "/Plan.odt";

  // The lock is taken, then the download hangs.
  await fx.fault({ endpoint: "download", count: "1", action: "stall" });
  fx.check(/is being opened/.test(await fx.edit(id)), "the document is requested");
  await fx.waitFor(async () => fx.documentState(docId) === "downloading" && (await fx.attachment(id)).lockedBy === "42" &&
    (await fx.requests()).some((r) => r.endpoint === "download" && Number(r.status) === 0),
  "the lock to be taken and the download to hang");

  // The next instance's unlock hangs too, and that instance dies as well.
  await fx.fault({ endpoint: "unlock", count: "1", action: "stall" });
  const since = await fx.crashInstance("SIGKILL");
  await fx.waitFor(async () => (await fx.requests()).some((r) => r.endpoint === "unlock"), "the unlock after the restart");
  fx.check(fx.documentState(docId) === "downloading" && fs.existsSync(fx.documentPath(docId)),
    "while its lock is not back the document keeps its state");
  fx.check(/Give back the lock of the incomplete download/.test(fx.agentLog().slice(since)), "the agent says why");
  await fx.crashInstance("SIGKILL");

  await fx.waitFor(async () => (await fx.attachment(id)).lockedBy === "", "the lock to be given back", 60000);
  fx.check(true, "the service's lock is given back by the next instance");
  await fx.waitFor(() => fx.documentState(docId) === null, "the record to go");
  fx.check(!fs.existsSync(path.dirname(fx.documentPath(docId))), "the half-made copy is removed");
  const order = (await fx.requests()).map((r) => r.endpoint + " " + r.status);
  fx.check(JSON.stringify(order) === JSON.stringify(["lock 200", "download 0", "unlock 0", "unlock 200"]),
    "lock, hung download, hung unlock, unlock: " + JSON.stringify(order));
  fx.check(fx.launches().length === 0, "nothing was started for it");
});
