#!/usr/bin/env node
// A document of a known application under wine: rotholder, a small program of
// ours that the shell names "... for Word" and that registers the document it
// opens in the Running Object Table while it holds it, is the user's program for
// .docx here. The agent takes the edit lock before the download, knows the
// document is open once it is in the table, leaves a save alone while the
// program holds the document, and when the program lets go uploads the saved
// file once, gives the lock back and removes the local copy.
"use strict";

const fs = require("fs");
const { runWineScenario } = require("./winefixture");

const NAME = "Quarterly report.docx";

runWineScenario("known application under wine: held in the Running Object Table, uploaded on release", async (fx) => {
  // The watcher's cycles are told at TRACE.
  await fx.startAll({ level: "TRACE" });
  fx.associate(".docx", "Tandrel.E2EDocumentHolder", "\"" + fx.winPath(fx.programs.rotholder) + "\" \"%1\"");
  const id = await fx.addAttachment(NAME, "report, first version");
  const docId = id + "/" + NAME;
  const local = fx.documentPath(docId);

  const reply = await fx.edit(id);
  fx.check(/is being opened/.test(reply), "the agent takes the page's request: " + reply);
  await fx.waitFor(() => fx.documentState(docId) === "edited", "the document to be edited", 30000);
  const holder = fx.markedPids().map((pid) => fx.commandLine(pid)).find((args) => /rotholder\.exe$/i.test(args[0]));
  fx.check(holder && holder.slice(1).join(" ") === fx.winPath(local),
    "the shell's association started the holder on the downloaded copy: " + JSON.stringify(holder));
  fx.check(fx.agentLog().includes("Add '" + fx.winPath(local) + "' to watchset"),
    "the document is in the watch set once the program has registered it in the Running Object Table");
  const order = (await fx.requests()).map((r) => r.endpoint + " " + r.status);
  fx.check(JSON.stringify(order) === JSON.stringify(["lock 200", "download 200"]),
    "the edit lock is taken before the download: " + JSON.stringify(order));
  fx.check((await fx.attachment(id)).lockedBy === "42", "the service holds the lock for the page's user");

  // Saved while the program holds it: nothing is uploaded for a whole watching cycle.
  fs.writeFileSync(local, "report, second version");
  const since = fx.logMark();
  await fx.waitFor(() => (fx.agentLog().slice(since).match(/Restart watching timer/g) || []).length >= 2,
    "a whole watching cycle after the save", 30000);
  const held = (await fx.requests()).map((r) => r.endpoint);
  fx.check(JSON.stringify(held) === JSON.stringify(["lock", "download"]),
    "nothing is uploaded while the program holds the document: " + JSON.stringify(held));

  // The program lets go: one upload, the lock given back, the local copy removed.
  fs.writeFileSync(local + ".release", "");
  await fx.waitFor(() => fx.documentState(docId) === null, "the record to go after the upload and the unlock", 60000);
  fx.check(!fs.existsSync(local), "the local copy is removed after editing");
  const attachment = await fx.attachment(id);
  fx.check(attachment.versions.length === 2 &&
    fs.readFileSync(attachment.versions[1].path, "utf8") === "report, second version",
  "the save made while the program held the document is the new version");
  fx.check(attachment.lockedBy === "", "the lock is given back");
  const done = (await fx.requests()).map((r) => r.endpoint + " " + r.status);
  fx.check(JSON.stringify(done) === JSON.stringify(["lock 200", "download 200", "upload 200", "unlock 200", "stat 200"]),
    "one upload on release, then the unlock and the usage event: " + JSON.stringify(done));
});
