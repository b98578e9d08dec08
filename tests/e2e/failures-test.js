#!/usr/bin/env node
// What the user and the page see when an edit cannot go the normal way: a file type
// the agent does not edit, a request without a token, an attachment the service no
// longer has, and a service that goes away while a save is being uploaded.
"use strict";

const fs = require("fs");
const { runScenario } = require("./productfixture");

runScenario("failures: refused types, no token, deleted attachment, service down", async (fx) => {
  await fx.startAll();

  // Types the agent refuses: the page is told, the service is never asked.
  const picture = await fx.addAttachment("Picture.png", "not really a picture");
  const archive = await fx.addAttachment("Archive.zip", "not really an archive");
  const token = (await fx.control("POST", "/control/tokens", { attachment: picture, user: "42", ttlSeconds: "600" }))
    .token;
  const refused = [
    { what: "a .png sent as image/jpeg", open: () => fx.openByForm({ docId: picture + "/Picture.png",
      mimeType: "image/jpeg", authToken: token }), docId: picture + "/Picture.png", mime: "image/jpeg" },
    { what: "a .zip from the Edit button", open: () => fx.edit(archive), docId: archive + "/Archive.zip",
      mime: "application/zip" },
  ];
  for (const c of refused) {
    const since = fx.logMark();
    const reply = await c.open();
    fx.check(/ failed: /.test(reply), c.what + ": the page sees the refusal: " + reply);
    const line = await fx.waitForLog(/Document (\S+), mime type:(\S*) is not supported/, { since });
    fx.check(line[1] === c.docId, c.what + ": the agent says why: " + line[0]);
  }
  fx.check((await fx.requests()).length === 0, "no refused document reached the service");

  // No token: the document is taken to be locked by a collaborator.
  const notes = await fx.addAttachment("Shared notes.txt", "shared");
  const reply = await fx.openByForm({ docId: notes + "/Shared notes.txt", mimeType: "text/plain", authToken: "" });
  fx.check(/is being opened/.test(reply), "without a token the request is answered as handled: " + reply);
  const locked = await fx.waitFor(() => fx.alerts().find((a) => a.kind === 4), "the alert of kind 4");
  fx.check(locked.text === "The file \"Shared notes.txt\" is locked by a collaborator.",
    "the user reads that a collaborator holds it: " + JSON.stringify(locked.text));
  fx.alerts({ dismiss: true });
  fx.check(fx.documentState(notes + "/Shared notes.txt") === null && (await fx.requests()).length === 0,
    "without a token no record is made and the service is not asked");

  // The service no longer has the attachment: the record goes, the user is told.
  const gone = await fx.addAttachment("Old plan.txt", "old");
  await fx.fault({ endpoint: "download", count: "1", action: "status", status: "404" });
  const since404 = fx.logMark();
  fx.check(/is being opened/.test(await fx.edit(gone)), "the request for the deleted attachment is taken");
  await fx.waitForLog(/Remove incomplete file '[^']*Old plan\.txt'/, { since: since404 });
  const deleted = await fx.waitFor(() => fx.alerts().find((a) => a.kind === 12), "the alert of kind 12");
  fx.check(deleted.text.startsWith("Cannot open \"Old plan.txt\""),
    "the user reads that the file was deleted from the task: " + JSON.stringify(deleted.text));
  fx.alerts({ dismiss: true });
  await fx.waitFor(() => fx.documentState(gone + "/Old plan.txt") === null, "the record to go");
  fx.check(!fs.existsSync(fx.documentPath(gone + "/Old plan.txt")), "the half-made local copy is removed");
  fx.check(fx.launches().length === 0, "nothing was started for it");

  // The service goes away during an upload: the agent keeps trying, tells the user
  // once after 15 failures, and uploads when the service is back.
  const report = await fx.addAttachment("Report.txt", "draft\n");
  const docId = report + "/Report.txt";
  fx.check(/is being opened/.test(await fx.edit(report)), "the report is opened");
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the report to be ready");
  await fx.serviceDown();
  const sinceDown = fx.logMark();
  fs.writeFileSync(fx.documentPath(docId), "final\n");
  const down = await fx.waitFor(() => fx.notifications().find((b) => b.kind === 3), "the no-network balloon", 90000);
  fx.check(down.body.includes("\"Report.txt\""), "the balloon names the document: " + JSON.stringify(down.body));
  const failed = () => (fx.agentLog().slice(sinceDown).match(/Failed to upload file /g) || []).length;
  const failures = failed();
  // A 16th attempt may have failed while the balloon was being read.
  fx.check(failures === 15 || failures === 16, "the balloon comes with the 15th failed attempt: " + failures);
  // Three more failures, still one balloon.
  await fx.waitFor(() => failed() >= failures + 3, "further attempts", 30000);
  fx.check(fx.notifications().filter((b) => b.kind === 3 || b.kind === 15).length === 1,
    "the user is told only once while it keeps failing");
  fx.check((await fx.attachment(report)).versions.length === 1, "nothing reached the service while it was away");
  await fx.serviceUp();
  const uploaded = await fx.waitFor(async () => {
    const a = await fx.attachment(report);
    return a.versions.length === 2 && a;
  }, "the upload once the service is back", 30000);
  fx.check(fs.readFileSync(uploaded.versions[1].path, "utf8") === "final\n", "the saved text is the new version");
  await fx.waitFor(() => fx.notifications().some((b) => b.kind === 2 && b.body.includes("\"Report.txt\"")),
    "the saved balloon");
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the report to be ready again");
  fx.check(true, "the user is told it was saved and the document is ready again");
});
