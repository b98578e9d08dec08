#!/usr/bin/env node
// A request for a document the agent already holds may carry another token. The
// token alone names the attachment at the service, so a request that is ignored
// (here: the document's save is being retried while the service is away) must not
// change where that save goes. A request that is accepted takes its token, which
// the log tells without showing it.
"use strict";

const fs = require("fs");
const { runScenario } = require("./productfixture");

runScenario("misdirect: an ignored open request keeps the document's token", async (fx) => {
  await fx.startAll();
  const report = await fx.addAttachment("Report.txt", "draft\n");
  const other = await fx.addAttachment("Other.txt", "someone else's\n");
  const docId = report + "/Report.txt";
  fx.check(/is being opened/.test(await fx.edit(report)), "the report is opened");
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the report to be ready");
  const token = fx.documentValue(docId, "authtoken");

  // The save cannot reach the service: the agent keeps retrying it.
  await fx.serviceDown();
  const sinceDown = fx.logMark();
  fs.writeFileSync(fx.documentPath(docId), "final\n");
  await fx.waitForLog(/Failed to upload file /, { since: sinceDown, timeout: 60000 });
  fx.check(fx.documentState(docId) === "uploading", "the save is being retried");

  // Meanwhile a request for the same document arrives with a token for another attachment.
  const foreign = (await fx.control("POST", "/control/tokens", { attachment: other, user: "43", ttlSeconds: "600" }))
    .token;
  const since = fx.logMark();
  const reply = await fx.openByForm({ docId, mimeType: "text/plain", authToken: foreign });
  fx.check(/is being opened/.test(reply), "the request is answered as handled: " + reply);
  await fx.waitForLog(/Ignore document open request because of file state: uploading/, { since });
  fx.check(fx.documentValue(docId, "authtoken") === token && fx.documentValue(docId, "userid") === "42",
    "the ignored request changed neither the stored token nor the user");

  await fx.serviceUp();
  const uploaded = await fx.waitFor(async () => {
    const a = await fx.attachment(report);
    return a.versions.length === 2 && a;
  }, "the retried save to reach the service", 60000);
  fx.check(fs.readFileSync(uploaded.versions[1].path, "utf8") === "final\n", "the save reached its own attachment");
  fx.check((await fx.attachment(other)).versions.length === 1, "the other attachment got nothing");
  const stats = await fx.waitFor(async () => { const e = await fx.stats(); return e.length >= 1 && e; }, "the usage event");
  fx.check(stats.every((e) => /"userId":"42"/.test(e)), "the usage event names the document's own user: " + stats);
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the report to be ready again");

  // An accepted request takes the new token, and the log says so without showing it.
  await fx.sleep(6000); // past the guard against starting the application again at once
  const sinceEdit = fx.logMark();
  fx.check(/is being opened/.test(await fx.edit(report)), "the report is opened again from the page");
  await fx.waitForLog(/INFO +YulIpcController - New authorisation taken for /, { since: sinceEdit });
  const renewed = fx.documentValue(docId, "authtoken");
  fx.check(renewed !== token, "the accepted request's token is the document's now");
  fx.check(!fx.agentLog().includes(renewed) && !fx.agentLog().includes(foreign), "no token reaches the log");
});
