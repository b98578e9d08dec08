#!/usr/bin/env node
// Two documents edited under wine at the same time, opened by Edit on the page
// (Chromium on Linux) through the relay service:
// - a report of a known application: rotholder, a small program of ours that
//   the shell names "... for Word" and that registers the document it opens in
//   the Running Object Table while it holds it, is the program for .docx here.
//   The agent takes the edit lock before the download and leaves a save alone
//   while the program holds the document; when the program lets go it uploads
//   the saved file once, gives the lock back and removes the local copy;
// - notes in wine's own Notepad, the program the prefix gives .txt files: the
//   progress dialog shows while the download runs, the shell starts Notepad on
//   the downloaded copy, and a save typed into Notepad becomes a new version with
//   a balloon and a usage event.
// The watching cycle that uploads Notepad's save, after the report was saved,
// shows that a held document is left alone.
"use strict";

const crypto = require("crypto");
const fs = require("fs");
const { runWineScenario } = require("./winefixture");

const REPORT = "Quarterly report.docx";
const NOTES = "Meeting notes.txt";
const DIALOG = "^Tandrel Document Editor$";

function sha1(file) { return crypto.createHash("sha1").update(fs.readFileSync(file)).digest("hex"); }

// The command line of the running program `exe` (Windows path, then arguments).
function started(fx, exe) {
  return fx.markedPids().map((pid) => fx.commandLine(pid)).find((args) => args[0] && args[0].toLowerCase()
    .endsWith("\\" + exe));
}

async function requestsOf(fx, ids) {
  const names = { [ids.report]: "report", [ids.notes]: "notes" };
  return (await fx.requests()).map((r) => r.endpoint + " " + (names[r.attachment] || r.attachment) + " " + r.status);
}

runWineScenario("documents under wine: a known application's report and Notepad's notes", async (fx) => {
  await fx.startAll();
  fx.associate(".docx", "Tandrel.E2EDocumentHolder", "\"" + fx.winPath(fx.programs.rotholder) + "\" \"%1\"");
  const ids = {
    report: await fx.addAttachment(REPORT, "report, first version"),
    notes: await fx.addAttachment(NOTES, "first version\r\n"),
  };
  const report = { docId: ids.report + "/" + REPORT };
  report.local = fx.documentPath(report.docId);
  const notes = { docId: ids.notes + "/" + NOTES };
  notes.local = fx.documentPath(notes.docId);

  // The report, held by its program.
  let reply = await fx.edit(ids.report);
  fx.check(/is being opened/.test(reply), "report: the agent takes the page's request: " + reply);
  await fx.waitFor(() => fx.documentState(report.docId) === "edited", "the report to be edited", 30000);
  await fx.waitFor(() => fx.windows(DIALOG).length === 0, "the report's progress dialog to close", 10000);
  const holder = started(fx, "rotholder.exe");
  fx.check(holder && holder.slice(1).join(" ") === fx.winPath(report.local),
    "report: the shell's association started the holder on the downloaded copy: " + JSON.stringify(holder));
  fx.check(fx.agentLog().includes("Add '" + fx.winPath(report.local) + "' to watchset"),
    "report: watched once the program has registered it in the Running Object Table");
  fx.check(JSON.stringify(await requestsOf(fx, ids)) === JSON.stringify(["lock report 200", "download report 200"]),
    "report: the edit lock is taken before the download: " + JSON.stringify(await requestsOf(fx, ids)));
  fx.check((await fx.attachment(ids.report)).lockedBy === "42",
    "report: the service holds the lock for the page's user");
  fs.writeFileSync(report.local, "report, second version"); // saved while the program holds it

  // The notes, in Notepad; a slow download keeps the progress dialog up for a while.
  await fx.fault({ endpoint: "download", count: "1", action: "delay", delayMs: "4000" });
  reply = await fx.edit(ids.notes);
  fx.check(/is being opened/.test(reply), "notes: the agent takes the page's request: " + reply);
  await fx.waitFor(() => fx.windows(DIALOG).length > 0, "the progress dialog", 10000);
  fx.check(true, "notes: the progress dialog is on screen while the download runs");
  fx.snapshot("progress-dialog");
  await fx.waitFor(() => fx.windows(DIALOG).length === 0, "the progress dialog to close", 20000);
  const notepad = await fx.waitFor(() => fx.windows("^" + NOTES.replace(/\./g, "\\.") + " - Notepad$")[0],
    "Notepad's window", 30000);
  const editor = started(fx, "notepad.exe");
  fx.check(editor && editor.slice(1).join(" ") === fx.winPath(notes.local),
    "notes: the shell's association started wine's Notepad on the downloaded copy: " + JSON.stringify(editor));
  fx.check(fs.readFileSync(notes.local, "utf8") === "first version\r\n", "notes: the local file holds the attachment");
  await fx.waitFor(() => fx.documentState(notes.docId) === "ready", "the notes to be ready");

  // A save typed into Notepad on the X display; a click into the text puts the
  // keyboard there, as a user's would.
  const beforeSave = fx.logMark();
  await fx.sleep(1000); // the window is mapped before it takes input
  fx.keys(["windowfocus", "--sync", notepad]);
  fx.keys(["mousemove", "--window", notepad, "200", "150", "click", "1"]);
  fx.keys(["key", "--clearmodifiers", "ctrl+End"]);
  fx.keys(["type", "--delay", "30", "Typed in Notepad."]);
  fx.snapshot("notepad-typed");
  fx.keys(["key", "--clearmodifiers", "ctrl+s"]);
  const saved = await fx.waitFor(async () => {
    const a = await fx.attachment(ids.notes);
    return a.versions.length === 2 && a;
  }, "the typed save as version 2 of the notes", 40000);
  const text = fs.readFileSync(saved.versions[1].path, "utf8");
  fx.check(/^first version\r?\n?Typed in Notepad\.$/.test(text) && saved.versions[1].sha1 === sha1(notes.local),
    "notes: the text saved by Notepad is the new version: " + JSON.stringify(text));
  // Wine has no user-notification object: the balloon comes from an icon of the
  // agent's own in the notification area (wine's system tray).
  await fx.waitForLog(/ INFO +WinNotification - Balloon shown from the notification area/, { since: beforeSave });
  await fx.waitFor(() => fx.balloons().length > 0, "wine's tray to show the balloon", 15000);
  fx.check(true, "notes: the saved balloon is shown from the agent's icon in wine's tray");
  fx.snapshot("balloon");
  const stats = await fx.waitFor(async () => { const e = await fx.stats(); return e.length === 1 && e; },
    "the usage event");
  fx.check(/"event":"edit"/.test(stats[0]) && /"userId":"42"/.test(stats[0]),
    "notes: the usage event reports an edit by the page's user: " + stats[0]);
  await fx.waitFor(() => fx.documentState(notes.docId) === "ready", "the notes to be ready after the upload");
  fx.check(fs.existsSync(notes.local), "notes: a plain application's document stays on disk after its upload");

  // The cycle that found Notepad's save looked at the report, saved before it.
  fx.check(JSON.stringify(await requestsOf(fx, ids)) === JSON.stringify(["lock report 200", "download report 200",
    "download notes 200", "upload notes 200", "stat  200"]),
  "notes: only the download and one upload, no edit lock; report: nothing uploaded while its program holds it: " +
    JSON.stringify(await requestsOf(fx, ids)));

  // The report's program lets go: one upload, the lock given back, the local copy removed.
  fs.writeFileSync(report.local + ".release", "");
  await fx.waitFor(() => fx.documentState(report.docId) === null, "the report's record to go after the unlock", 60000);
  fx.check(!fs.existsSync(report.local), "report: the local copy is removed after editing");
  const attachment = await fx.attachment(ids.report);
  fx.check(attachment.versions.length === 2 &&
    fs.readFileSync(attachment.versions[1].path, "utf8") === "report, second version",
  "report: the save made while the program held it is the new version");
  fx.check(attachment.lockedBy === "", "report: the lock is given back");
  fx.check(JSON.stringify((await requestsOf(fx, ids)).slice(5)) ===
    JSON.stringify(["upload report 200", "unlock report 200", "stat  200"]),
  "report: one upload once the program let go, then the unlock and the usage event: " +
    JSON.stringify(await requestsOf(fx, ids)));
});
