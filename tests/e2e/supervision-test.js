#!/usr/bin/env node
// The watchdog keeps the agent alive: an agent instance that crashes is started
// again with one more "--restarted", serves the page again and goes on watching
// what is open; an upload cut short by the crash ends as a copy on the desktop
// with the user told, and a document left "edited" is uploaded once.
"use strict";

const fs = require("fs");
const path = require("path");
const { runScenario } = require("./productfixture");

// The agent instance under the watchdog, with its arguments.
function instanceOf(fx) {
  const watchdog = fx.agent.pid;
  const pid = fx.agentPids().find((p) => p !== watchdog);
  if (!pid) { return null; }
  try {
    const args = fs.readFileSync("/proc/" + pid + "/cmdline", "latin1").split("\0").filter(Boolean).slice(1);
    return { pid, args };
  } catch (e) {
    return null;
  }
}

async function crash(fx, previous, signal, restarts) {
  const since = fx.logMark();
  process.kill(previous.pid, signal);
  const next = await fx.waitFor(() => {
    const i = instanceOf(fx);
    return i && i.pid !== previous.pid && i.args.length === 1 + restarts && i;
  }, "the instance started again after " + signal, 60000);
  fx.check(JSON.stringify(next.args) === JSON.stringify(["--instance"].concat(Array(restarts).fill("--restarted"))),
    "after " + signal + " the watchdog starts the instance with " + JSON.stringify(next.args));
  fx.check(fx.agentPids().includes(fx.agent.pid), "the same watchdog supervises it");
  await fx.waitForLog(/ INFO +root - Restarted because of crash/, { since });
  await fx.waitForLog(/Register client to the proxy, session: \d+/, { since });
  return { next, since };
}

async function versions(fx, id) { return (await fx.attachment(id)).versions; }

function versionText(v) { return fs.readFileSync(v.path, "utf8"); }

runScenario("crash supervision: restart with --restarted, interrupted upload, document left edited", async (fx) => {
  // A crashing agent writes its core file into its working folder: keep it in ours.
  process.chdir(fx.dirs.scratch);
  await fx.startAll();
  const first = instanceOf(fx);
  fx.check(first && JSON.stringify(first.args) === JSON.stringify(["--instance"]),
    "the watchdog starts the instance with --instance: " + JSON.stringify(first && first.args));

  const notes = await fx.addAttachment("Notes.txt", "first\n");
  const notesId = notes + "/Notes.txt";
  fx.check(/is being opened/.test(await fx.edit(notes)), "the notes are opened");
  await fx.waitFor(() => fx.documentState(notesId) === "ready", "the notes to be ready");

  // A crash: the instance comes back and the page reaches it again.
  const { next: second } = await crash(fx, first, "SIGSEGV", 1);
  fx.check(fx.documentState(notesId) === "ready", "the open document is still held after the restart");
  // The document open before the crash is still watched: a save becomes a version.
  fs.writeFileSync(fx.documentPath(notesId), "second\n");
  const afterSave = await fx.waitFor(async () => {
    const v = await versions(fx, notes);
    return v.length === 2 && v;
  }, "the save after the restart to reach the service", 30000).catch((e) => { fx.check(false, e.message); return null; });
  fx.check(afterSave && versionText(afterSave[1]) === "second\n", "a save after the restart is uploaded");
  await fx.connectPage();
  const plan = await fx.addAttachment("Plan.txt", "plan\n");
  fx.check(/is being opened/.test(await fx.edit(plan)), "after the restart a page opens a document again");
  await fx.waitFor(() => fx.documentState(plan + "/Plan.txt") === "ready", "the plan to be ready");
  await fx.waitFor(async () => (await versions(fx, notes)).length === 2 && fx.documentState(notesId) === "ready",
    "the notes to be ready again");

  // Killed while an upload hangs: the saved text goes to the desktop and the user
  // is told which file was not saved.
  await fx.fault({ endpoint: "upload", count: "1", action: "stall" });
  fs.writeFileSync(fx.documentPath(notesId), "third\n");
  await fx.waitFor(async () => fx.documentState(notesId) === "uploading" &&
    (await fx.requests()).some((r) => r.endpoint === "upload" && Number(r.status) === 0),
  "the upload to hang at the service");
  const { next: third } = await crash(fx, second, "SIGKILL", 2);
  const copy = path.join(fx.dirs.desktop, "Notes.txt");
  await fx.waitFor(() => fs.existsSync(copy), "the desktop copy");
  fx.check(fs.readFileSync(copy, "utf8") === "third\n", "the desktop copy holds the text that was being saved");
  const alert = await fx.waitFor(() => fx.alerts().find((a) => a.kind === 22), "the alert of kind 22");
  fx.check(alert.text.startsWith("\"Notes.txt\" is not saved to Tandrel because upload was interrupted."),
    "the alert names the document: " + JSON.stringify(alert.text));
  fx.alerts({ dismiss: true });
  await fx.waitFor(() => fx.documentState(notesId) === "ready", "the interrupted document to be ready");
  fx.check((await versions(fx, notes)).length === 2, "the cut-short upload made no version");
  await fx.clearFaults();

  // A document the previous run left "edited" is uploaded once after the restart.
  const metadata = path.join(fx.dirs.agentData, "db", "metadata", fx.documentFolder(notesId), "state");
  fs.writeFileSync(metadata, "edited");
  await crash(fx, third, "SIGKILL", 3);
  const uploaded = await fx.waitFor(async () => {
    const v = await versions(fx, notes);
    return v.length === 3 && v;
  }, "the document left edited to be uploaded", 30000);
  fx.check(versionText(uploaded[2]) === "third\n", "the document left edited is uploaded");
  await fx.waitFor(() => fx.documentState(notesId) === "ready", "the uploaded document to be ready");
  // Two more watch periods: no second upload of the same text.
  await fx.sleep(15000);
  fx.check((await versions(fx, notes)).length === 3, "it is uploaded once");
});
