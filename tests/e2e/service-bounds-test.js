#!/usr/bin/env node
// What a service answer may not make the agent do: take a redirect for a save
// (the edit stays on disk and goes to the desktop), write a download bigger than
// the disk can take, or let dripping downloads hold up the opening of others.
"use strict";

const fs = require("fs");
const path = require("path");
const { runScenario } = require("./productfixture");

runScenario("service bounds: a redirected save, an oversized download, dripping downloads", async (fx) => {
  await fx.startAll();

  // A save answered with a redirect is no save.
  const report = await fx.addAttachment("Report.txt", "draft\n");
  const docId = report + "/Report.txt";
  fx.check(/is being opened/.test(await fx.edit(report)), "the report is opened");
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the report to be ready");
  await fx.fault({ endpoint: "upload", count: "1", action: "redirect", status: "302" });
  const sinceEdit = fx.logMark();
  fs.writeFileSync(fx.documentPath(docId), "my edit\n");
  const kept = await fx.waitFor(() => fx.alerts().find((a) => a.kind === 6), "the alert of kind 6", 60000);
  fx.check(kept.text.includes("\"Report.txt\""), "the alert names the document: " + JSON.stringify(kept.text));
  fx.alerts({ dismiss: true });
  const desktopCopy = path.join(fx.dirs.desktop, "Report.txt");
  fx.check(fs.existsSync(desktopCopy) && fs.readFileSync(desktopCopy, "utf8") === "my edit\n",
    "the edit is copied to the desktop");
  fx.check(fs.readFileSync(fx.documentPath(docId), "utf8") === "my edit\n", "the edited file is kept");
  fx.check(/The service answered 302; redirections are not followed/.test(fx.agentLog().slice(sinceEdit)),
    "the log tells the redirect was not followed");
  fx.check(!/File \S+ successfully uploaded/.test(fx.agentLog().slice(sinceEdit)), "nothing is logged as uploaded");
  fx.check(!fx.notifications().some((b) => b.kind === 2), "the user is not told the file was saved");
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the report to be ready again");

  // A download that declares more than the disk holds is refused before a byte is written.
  const huge = await fx.addAttachment("Huge.txt", "small\n");
  await fx.fault({ endpoint: "download", count: "1", action: "oversize", length: "1125899906842624" });
  const sinceHuge = fx.logMark();
  fx.check(/is being opened/.test(await fx.edit(huge)), "the oversized document is asked for");
  const full = await fx.waitFor(() => fx.alerts().find((a) => a.kind === 21), "the alert of kind 21");
  fx.check(full.text.startsWith("Cannot open \"Huge.txt\""), "the disk-full alert names the document: " +
    JSON.stringify(full.text));
  fx.alerts({ dismiss: true });
  await fx.waitFor(() => fx.documentState(huge + "/Huge.txt") === null, "the oversized document's record to go");
  fx.check(!fs.existsSync(fx.documentPath(huge + "/Huge.txt")), "nothing of it stays on disk");
  fx.check(/Refused a download of 1125899906842624 bytes: /.test(fx.agentLog().slice(sinceHuge)),
    "the log tells why it was refused");

  // Two downloads that drip a byte every half second hold both workers of a
  // two-processor machine's open pool; a third document still opens once the
  // low-speed window (60 s) has ended them.
  const big = "x".repeat(1 << 20);
  const slow = [await fx.addAttachment("Slow one.txt", big), await fx.addAttachment("Slow two.txt", big)];
  await fx.clearRequests();
  await fx.fault({ endpoint: "download", count: "2", action: "drip", delayMs: "500" });
  for (const id of slow) {
    fx.check(/is being opened/.test(await fx.edit(id)), "a dripping document is asked for");
  }
  await fx.waitFor(async () => (await fx.requests()).filter((r) => r.endpoint === "download").length === 2,
    "both dripping downloads to be served");
  const notes = await fx.addAttachment("Notes.txt", "notes\n");
  const asked = Date.now();
  fx.check(/is being opened/.test(await fx.edit(notes)), "a third document is asked for");
  await fx.waitFor(() => fx.documentState(notes + "/Notes.txt") === "ready", "the third document to open", 100000);
  console.log("# the third document opened after " + Math.round((Date.now() - asked) / 1000) + " s");
  fx.check(fs.readFileSync(fx.documentPath(notes + "/Notes.txt"), "utf8") === "notes\n",
    "the third document is whole");
  for (const [i, id] of slow.entries()) {
    const name = i === 0 ? "Slow one.txt" : "Slow two.txt";
    await fx.waitFor(() => fx.documentState(id + "/" + name) === null, "the record of " + name + " to go", 100000);
    fx.check(!fs.existsSync(fx.documentPath(id + "/" + name)), name + ": nothing of it stays on disk");
  }
  const givenUp = (fx.agentLog().match(/Transfer given up: /g) || []).length;
  fx.check(givenUp === 2, "both dripping downloads were given up: " + givenUp);
  const failed = await fx.waitFor(() => { const a = fx.alerts().filter((b) => b.kind === 14); return a.length >= 2 && a; },
    "the two alerts of kind 14");
  fx.check(failed.some((a) => a.text.includes("\"Slow one.txt\"")) && failed.some((a) => a.text.includes("\"Slow two.txt\"")),
    "the user is told which documents could not be opened");
  fx.alerts({ dismiss: true });

  // The redirected save was not sent again behind the user's back.
  fx.check((await fx.attachment(report)).versions.length === 1, "the redirected save made no version");
});
