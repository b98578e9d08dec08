#!/usr/bin/env node
// What a page can make the agent do by sending many requests: requests for types
// the agent refuses leave nothing on disk; repeating a request for a document whose
// application was just started starts nothing new; tokenless requests do not stack
// message boxes on the user's screen.
"use strict";

const fs = require("fs");
const path = require("path");
const { runScenario } = require("./productfixture");

runScenario("flood: refused types, repeated opens, tokenless requests", async (fx) => {
  await fx.startAll();
  const dataRoot = path.join(fx.dirs.agentData, "db", "data");
  const entries = (dir) => { try { return fs.readdirSync(dir); } catch (e) { return []; } };

  // Refused types and MIME pairs: nothing is stored for them.
  const picture = await fx.addAttachment("Picture.png", "not really a picture");
  const token = (await fx.control("POST", "/control/tokens", { attachment: picture, user: "42", ttlSeconds: "600" }))
    .token;
  for (let i = 0; i < 10; i++) {
    const reply = await fx.openByForm({ docId: (7000 + i) + (i % 2 ? "/Tool.exe" : "/Picture.png"),
      mimeType: "image/jpeg", authToken: token });
    fx.check(/ failed: /.test(reply), "refused request " + i + " fails: " + reply);
  }
  fx.check(entries(dataRoot).length === 0, "refused requests leave no folder behind: " + JSON.stringify(entries(dataRoot)));
  fx.check(entries(path.join(fx.dirs.agentData, "db", "metadata")).length === 0, "nor any metadata");

  // One document, requested again and again right after its application started.
  const notes = await fx.addAttachment("Notes.txt", "notes\n");
  const docId = notes + "/Notes.txt";
  const notesToken = (await fx.control("POST", "/control/tokens", { attachment: notes, user: "42", ttlSeconds: "600" }))
    .token;
  fx.check(/is being opened/.test(await fx.openByForm({ docId, mimeType: "text/plain", authToken: notesToken })),
    "the notes are opened");
  await fx.waitFor(() => fx.documentState(docId) === "ready" && fx.launches().length === 1, "the notes to be ready");
  const since = fx.logMark();
  for (let i = 0; i < 4; i++) {
    const reply = await fx.openByForm({ docId, mimeType: "text/plain", authToken: notesToken });
    fx.check(/is being opened/.test(reply), "repeated request " + i + " is answered as handled");
  }
  const ignored = (fx.agentLog().slice(since).match(/its application was just started/g) || []).length;
  fx.check(ignored === 4, "the repeated requests are logged and ignored: " + ignored);
  fx.check(fx.launches().length === 1, "the application was started once: " + fx.launches().length);

  // Tokenless requests: one box per text, and only a few boxes at all.
  for (let i = 0; i < 8; i++) {
    await fx.openByForm({ docId: notes + "/Shared.txt", mimeType: "text/plain", authToken: "" });
  }
  await fx.waitFor(() => fx.alerts().length >= 1, "the collaborator alert");
  await fx.sleep(2000); // time for further boxes, were any to come
  const same = fx.alerts();
  fx.check(same.length === 1 && same[0].kind === 4, "eight identical alerts show one box: " + same.length);
  for (const name of ["a.txt", "b.txt", "c.txt", "d.txt"]) {
    await fx.openByForm({ docId: notes + "/" + name, mimeType: "text/plain", authToken: "" });
  }
  await fx.waitFor(() => fx.alerts().length >= 3, "three boxes");
  await fx.sleep(2000);
  const boxes = fx.alerts();
  fx.check(boxes.length === 3, "no more than three boxes are open: " + boxes.length);
  fx.check(/Alert already on screen, not shown again/.test(fx.agentLog()) && /3 alerts on screen, not shown/
    .test(fx.agentLog()), "the alerts not shown are logged");
  await fx.waitFor(() => fx.alerts({ dismiss: true }).length === 0, "the boxes to be answered");
  await fx.openByForm({ docId: notes + "/Shared.txt", mimeType: "text/plain", authToken: "" });
  await fx.waitFor(() => fx.alerts().length === 1, "a box again once the others were answered");
  fx.alerts({ dismiss: true });
});
