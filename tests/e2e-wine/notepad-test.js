#!/usr/bin/env node
// A text attachment edited in wine's own Notepad, the application the prefix's
// registry gives .txt files: Edit on the page (Chromium on Linux) goes through the
// relay service to the agent under wine, which shows its progress dialog while
// the download runs, has the shell start Notepad on the downloaded copy and
// uploads the save typed into Notepad as a new version, with a balloon and a
// usage event.
"use strict";

const crypto = require("crypto");
const fs = require("fs");
const { runWineScenario } = require("./winefixture");

const NAME = "Meeting notes.txt";
const DIALOG = "^Tandrel Document Editor$";

function sha1(file) { return crypto.createHash("sha1").update(fs.readFileSync(file)).digest("hex"); }

runWineScenario("Notepad under wine: open with a progress dialog, a typed save becomes a version", async (fx) => {
  await fx.startAll();
  const id = await fx.addAttachment(NAME, "first version\r\n");
  const docId = id + "/" + NAME;
  const local = fx.documentPath(docId);

  // A slow download keeps the progress dialog up for a while.
  await fx.fault({ endpoint: "download", count: "1", action: "delay", delayMs: "4000" });
  const reply = await fx.edit(id);
  fx.check(/is being opened/.test(reply), "the agent takes the page's request: " + reply);
  await fx.waitFor(() => fx.windows(DIALOG).length > 0, "the progress dialog", 10000);
  fx.check(true, "the progress dialog is on screen while the download runs");
  await fx.snapshot("progress-dialog");
  await fx.waitFor(() => fx.windows(DIALOG).length === 0, "the progress dialog to close", 20000);

  const notepad = await fx.waitFor(() => fx.windows("^" + NAME.replace(/\./g, "\\.") + " - Notepad$")[0],
    "Notepad's window", 30000);
  const started = fx.markedPids().map((pid) => fx.commandLine(pid)).find((args) => /\\notepad\.exe$/i.test(args[0]));
  fx.check(started && started.slice(1).join(" ") === fx.winPath(local),
    "the shell's association started wine's Notepad on the downloaded copy: " + JSON.stringify(started));
  fx.check(fs.readFileSync(local, "utf8") === "first version\r\n", "the local file holds the attachment's bytes");
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the document to be ready");
  const opening = (await fx.requests()).map((r) => r.endpoint + " " + r.status);
  fx.check(JSON.stringify(opening) === JSON.stringify(["download 200"]),
    "a plain application gets no edit lock, only the download: " + JSON.stringify(opening));

  // A save typed into Notepad on the X display.
  await fx.sleep(1000); // the window is mapped before it takes input
  const beforeSave = fx.logMark();
  // A click into the text puts the keyboard there, as a user's would.
  fx.keys(["windowfocus", "--sync", notepad]);
  fx.keys(["mousemove", "--window", notepad, "200", "150", "click", "1"]);
  fx.keys(["key", "--clearmodifiers", "ctrl+End"]);
  fx.keys(["type", "--delay", "30", "Typed in Notepad."]);
  await fx.snapshot("notepad-typed");
  fx.keys(["key", "--clearmodifiers", "ctrl+s"]);
  const attachment = await fx.waitFor(async () => {
    const a = await fx.attachment(id);
    return a.versions.length === 2 && a;
  }, "the typed save as version 2 on the service", 40000);
  const version = attachment.versions[1];
  const text = fs.readFileSync(version.path, "utf8");
  fx.check(/^first version\r?\n?Typed in Notepad\.$/.test(text) && version.sha1 === sha1(local),
    "the text saved by Notepad is the new version: " + JSON.stringify(text));
  // Wine has no user-notification object: the balloon comes from an icon of the
  // agent's own in the notification area (wine's system tray).
  await fx.waitForLog(/ INFO +WinNotification - Balloon shown from the notification area/, { since: beforeSave });
  fx.check(true, "the saved balloon is shown");
  await fx.snapshot("balloon", 1500); // wine's tray shows it a moment later
  const stats = await fx.waitFor(async () => { const e = await fx.stats(); return e.length === 1 && e; },
    "the usage event");
  fx.check(/"event":"edit"/.test(stats[0]) && /"userId":"42"/.test(stats[0]),
    "the usage event reports an edit by the page's user: " + stats[0]);
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the document to be ready after the upload");
  const uploads = (await fx.requests()).filter((r) => r.endpoint === "upload");
  fx.check(uploads.length === 1 && uploads[0].status === "200", "one upload for the save: " + JSON.stringify(uploads));
});
