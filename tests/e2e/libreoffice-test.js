#!/usr/bin/env node
// An OpenDocument text edited in the real LibreOffice: the agent takes the edit lock
// before it downloads, starts Writer and knows the document is open by Writer's lock
// file; saving and closing uploads once, gives the lock back and removes the local
// copy; closing without a change only gives the lock back.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");
const { runScenario } = require("./productfixture");

// A small OpenDocument text, the "mimetype" entry first and stored.
const MAKE_ODT = `
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.text')
z.writestr('META-INF/manifest.xml', '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>', zipfile.ZIP_DEFLATED)
z.writestr('content.xml', '<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body><office:text><text:p>Hello</text:p></office:text></office:body></office:document-content>', zipfile.ZIP_DEFLATED)
z.close()
`;

function lockFileOf(file) { return path.join(path.dirname(file), ".~lock." + path.basename(file) + "#"); }

// Opens the attachment through the page and waits until Writer shows it.
async function openInWriter(fx, name) {
  const source = path.join(fx.dirs.scratch, name);
  execFileSync("/usr/bin/python3", ["-c", MAKE_ODT, source]);
  const id = await fx.addAttachment(name, { file: source });
  const docId = id + "/" + name;
  const local = fx.documentPath(docId);
  await fx.clearRequests();
  const reply = await fx.edit(id);
  fx.check(/is being opened/.test(reply), name + ": the agent takes the request: " + reply);
  await fx.waitFor(() => fs.existsSync(lockFileOf(local)), name + ": Writer's lock file", 60000);
  fx.check(true, name + ": Writer opened the downloaded copy (its lock file is there)");
  await fx.waitFor(() => fx.documentState(docId) === "edited", name + ": the document to be edited", 30000);
  const order = (await fx.requests()).map((r) => r.endpoint + " " + r.status);
  fx.check(JSON.stringify(order) === JSON.stringify(["lock 200", "download 200"]),
    name + ": the edit lock is taken before the download: " + JSON.stringify(order));
  fx.check((await fx.attachment(id)).lockedBy === "42", name + ": the service holds the lock for the page's user");
  // Writer's document window, given the keyboard (no window manager runs here).
  const window = await fx.waitFor(() => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--name", name.replace(/\./g, "\\.")],
        { env: fx.env() }).toString().trim().split("\n").pop();
    } catch (e) { return ""; }
  }, name + ": Writer's window", 30000);
  await fx.sleep(2000); // the window is mapped before it takes input
  fx.keys(["windowraise", window, "windowfocus", "--sync", window]);
  return { id, docId, local, window };
}

runScenario("LibreOffice: lock, launch, save and close, close unchanged", async (fx) => {
  if (!fs.existsSync("/usr/bin/soffice")) {
    console.log("SKIP: LibreOffice is not installed");
    process.exit(77);
  }
  await fx.startAll();

  // Save and close: one upload, the lock given back, the local copy removed.
  const saved = await openInWriter(fx, "Letter.odt");
  const before = fs.statSync(saved.local).mtimeMs;
  fx.keys(["type", "--delay", "50", "Saved by the test. "]);
  fx.keys(["key", "--clearmodifiers", "ctrl+s"]);
  await fx.waitFor(() => fs.statSync(saved.local).mtimeMs !== before, "Writer to save", 30000);
  fx.keys(["key", "--clearmodifiers", "ctrl+q"]);
  await fx.waitFor(() => fx.documentState(saved.docId) === null, "the record to go after the upload", 60000);
  fx.check(!fs.existsSync(saved.local), "Letter.odt: the local copy is removed after editing");
  const attachment = await fx.attachment(saved.id);
  fx.check(attachment.versions.length === 2 && attachment.versions[1].sha1 !== attachment.versions[0].sha1 &&
    fs.readFileSync(attachment.versions[1].path).includes("mimetypeapplication/vnd.oasis.opendocument.text"),
    "Letter.odt: the saved document is the new version: " + attachment.versions.length + " versions");
  fx.check(attachment.lockedBy === "", "Letter.odt: the lock is given back");
  const order = (await fx.requests()).map((r) => r.endpoint + " " + r.status);
  fx.check(JSON.stringify(order) === JSON.stringify(["lock 200", "download 200", "upload 200", "unlock 200", "stat 200"]),
    "Letter.odt: one upload, then the unlock and the usage event: " + JSON.stringify(order));
  await fx.waitFor(() => fx.notifications().some((b) => b.kind === 2 && b.body.includes("\"Letter.odt\"")),
    "the saved balloon");
  fx.check(true, "Letter.odt: the user is told it was saved");

  // Closed without a change: only the unlock.
  const unchanged = await openInWriter(fx, "Memo.odt");
  fx.keys(["key", "--clearmodifiers", "ctrl+q"]);
  await fx.waitFor(async () => (await fx.requests()).some((r) => r.endpoint === "unlock"), "the unlock", 60000);
  await fx.waitFor(() => fx.documentState(unchanged.docId) === "ready", "the document to be ready");
  const memoOrder = (await fx.requests()).map((r) => r.endpoint + " " + r.status);
  fx.check(JSON.stringify(memoOrder) === JSON.stringify(["lock 200", "download 200", "unlock 200"]),
    "Memo.odt: closed unchanged, only the lock is given back: " + JSON.stringify(memoOrder));
  const memo = await fx.attachment(unchanged.id);
  fx.check(memo.versions.length === 1 && memo.lockedBy === "", "Memo.odt: no new version and no lock");
  fx.check(fx.notifications().filter((b) => b.kind === 2).length === 1, "no balloon for the unchanged document");
});
