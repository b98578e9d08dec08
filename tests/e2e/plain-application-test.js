#!/usr/bin/env node
// A text attachment edited with a plain desktop application (not one the agent
// follows by its lock file): Edit on the page downloads it and starts the user's
// default application for text/plain; every save becomes a new version on the
// service with a balloon and a usage event; the document stays on disk, idle, until
// its file is older than eight hours, when the agent's next start recycles it.
"use strict";

const fs = require("fs");
const crypto = require("crypto");
const { runScenario } = require("./productfixture");

const NAME = "Meeting notes.txt";
const HOUR = 3600;

function sha1(file) { return crypto.createHash("sha1").update(fs.readFileSync(file)).digest("hex"); }

function setAge(file, seconds) {
  const when = Date.now() / 1000 - seconds;
  fs.utimesSync(file, when, when);
}

runScenario("plain application: open, two saves, recycle", async (fx) => {
  await fx.startAll();
  const id = await fx.addAttachment(NAME, "first version\n");
  const docId = id + "/" + NAME;
  const local = fx.documentPath(docId);

  const reply = await fx.edit(id);
  fx.check(/is being opened/.test(reply), "the agent takes the page's request: " + reply);
  await fx.waitFor(() => fx.launches().length > 0, "the test application to start");
  fx.check(fx.launches().length === 1 && JSON.stringify(fx.launches()[0].args) === JSON.stringify([local]),
    "the default application for text/plain was started on the downloaded file: " + JSON.stringify(fx.launches()));
  fx.check(fs.readFileSync(local, "utf8") === "first version\n", "the local file holds the attachment's bytes");
  await fx.waitFor(() => fx.documentState(docId) === "ready", "the document to be ready");
  const opening = (await fx.requests()).map((r) => r.endpoint + " " + r.status);
  fx.check(JSON.stringify(opening) === JSON.stringify(["download 200"]),
    "a plain application gets no edit lock, only the download: " + JSON.stringify(opening));

  // Two saves, each in a watch period of its own.
  for (const [n, text] of [[2, "second version\n"], [3, "third version, longer than the others\n"]]) {
    fs.writeFileSync(local, text);
    const attachment = await fx.waitFor(async () => {
      const a = await fx.attachment(id);
      return a.versions.length === n && a;
    }, "version " + n + " on the service");
    const version = attachment.versions[n - 1];
    fx.check(version.sha1 === sha1(local) && fs.readFileSync(version.path, "utf8") === text,
      "save " + (n - 1) + " reached the service as version " + n);
    const saved = await fx.waitFor(() => {
      const k2 = fx.notifications().filter((b) => b.kind === 2);
      return k2.length === n - 1 && k2;
    }, "the saved balloon " + (n - 1));
    fx.check(saved.every((b) => b.summary === "Tandrel Document Editor" && b.body.includes("\"" + NAME + "\"")),
      "the balloon names the document: " + JSON.stringify(saved[n - 2]));
    const stats = await fx.waitFor(async () => {
      const events = await fx.stats();
      return events.length === n - 1 && events;
    }, "usage event " + (n - 1));
    fx.check(/"event":"edit"/.test(stats[n - 2]) && /"userId":"42"/.test(stats[n - 2]),
      "the usage event reports an edit by the page's user: " + stats[n - 2]);
    await fx.waitFor(() => fx.documentState(docId) === "ready", "the document to be ready after the upload");
  }
  const uploads = (await fx.requests()).filter((r) => r.endpoint === "upload");
  fx.check(uploads.length === 2 && uploads.every((r) => r.status === "200"),
    "exactly one upload per save: " + JSON.stringify(uploads));
  fx.check(fx.notifications().every((b) => b.kind === 2), "no other balloon was shown");
  fx.check(fs.existsSync(local) && fx.documentState(docId) === "ready",
    "a document of a plain application stays on disk, ready, after its uploads");

  // Recycling: the agent's start runs it. Just under eight hours old: kept.
  await fx.stopAgent();
  setAge(local, 8 * HOUR - 60);
  let since = fx.logMark();
  await fx.startAgent();
  await fx.waitForLog(/Recycle files/, { since });
  fx.check(fs.existsSync(local) && fx.documentState(docId) === "ready",
    "a ready document written 7 h 59 min ago is kept");

  await fx.stopAgent();
  setAge(local, 8 * HOUR + 1);
  since = fx.logMark();
  await fx.startAgent();
  const recycled = await fx.waitForLog(/Recycle file '([^']*)'/, { since });
  fx.check(recycled[1] === local, "the agent recycles the document written 8 h 1 s ago: " + recycled[0]);
  await fx.waitFor(() => !fs.existsSync(local) && fx.documentState(docId) === null, "the record to go");
  fx.check(true, "its file and record are gone");
  const versions = (await fx.attachment(id)).versions.length;
  fx.check(versions === 3, "recycling uploads nothing: " + versions + " versions");
});
