#!/usr/bin/env node
// The product on this machine, for real: the stand-in service plays Tandrel with
// two attachments, the relay and the agent run as they would on a user's desktop,
// and the demo's own scratch home makes
//   - L3afpad, a plain text editor, the application for Notes.txt: every save
//     becomes a new version;
//   - LibreOffice Writer the application for Report.odt: save, close: the version
//     arrives and the lock is given back.
//
//   demo-walkthrough.js              headless: on the private X server it clicks
//                                    "Edit" on both attachments, saves in L3afpad
//                                    and in Writer as a user would, closes Writer,
//                                    runs the support tool and saves its archive,
//                                    takes screenshots and stops everything
//   demo-walkthrough.js --desktop    opens the page in Chromium on this display
//                                    and runs until Ctrl-C
//
// The programs come from TANDREL_RELAY_PROGRAM, TANDREL_STANDIN_PROGRAM,
// TANDREL_CLIENT_PROGRAM and TANDREL_SUPPORTTOOL_PROGRAM; the screenshots and the
// support archive go to $TANDREL_DEMO_OUTPUT (default ./demo-output). The relay's
// ports (22112-22114, 23112) must be free.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { ProductFixture } = require("../tests/e2e/productfixture");

const SERVICE_HOST = "www.tandrel.example";
const CHROMIUM = "/usr/bin/chromium";
const PYTHON = "/usr/bin/python3";
const SAMPLES = path.join(__dirname, "demo-samples");
const AGENT_KEY = "SOFTWARE\\Tandrel\\TandrelDocumentEditor\\TandrelDocumentEditorClient";
const TEXT_EDITOR = { desktopFile: "l3afpad.desktop", program: "/usr/bin/l3afpad", name: "L3afpad" };
const WRITER = { desktopFile: "libreoffice-writer.desktop", program: "/usr/bin/soffice", name: "LibreOffice Writer" };
const WATCH_PERIOD_S = 7;
const desktopMode = process.argv.includes("--desktop");
const output = path.resolve(process.env.TANDREL_DEMO_OUTPUT || "demo-output");

// What each sample's application does with a save, in the words the samples use.
const PLAIN_RULE = "every save becomes a new version";
const OFFICE_RULE = "save, close: the version arrives and the lock is given back";

function step(text) { console.log("==> " + text); }
function say(text) { console.log("    " + text); }

// A claim the walkthrough makes to the user: when it does not hold, the demo fails.
function claim(condition, text) {
  if (!condition) { throw new Error("not so: " + text); }
  say(text);
}

// The product's version, as the package records it for the support tool.
function productVersion() {
  const cmake = fs.readFileSync(path.join(__dirname, "..", "CMakeLists.txt"), "utf8");
  const m = /project\(\s*TandrelDocumentEditor\s+VERSION\s+([0-9.]+)/.exec(cmake);
  if (!m) { throw new Error("no project version in CMakeLists.txt"); }
  return m[1];
}

// The entries of a zip file: names and a reader for each (stored or deflated).
function zipEntries(file) {
  const zip = fs.readFileSync(file);
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (end < 0) { throw new Error(file + " is not a zip archive"); }
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count && at + 46 <= zip.length; i++) {
    const method = zip.readUInt16LE(at + 10);
    const packed = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.toString("utf8", at + 46, at + 46 + nameLength);
    entries.push({
      name,
      read() {
        const start = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
        const data = zip.subarray(start, start + packed);
        return method === 8 ? zlib.inflateRawSync(data) : data;
      },
    });
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return entries;
}

// The demo's scratch home: the applications a user of this desktop would have
// for the two samples, and the installation values the package writes, so that
// the support tool finds the demo's agent as it finds an installed one.
class DemoFixture extends ProductFixture {
  writeAgentSettings(extra) {
    super.writeAgentSettings(extra);
    const d = this.dirs;
    fs.rmSync(path.join(d.data, "applications", "tandrel-e2e-notes.desktop"), { force: true });
    execFileSync("update-desktop-database", [path.join(d.data, "applications")]);
    fs.writeFileSync(path.join(d.config, "mimeapps.list"), "[Default Applications]\n" +
      "text/plain=" + TEXT_EDITOR.desktopFile + "\n" +
      "application/vnd.oasis.opendocument.text=" + WRITER.desktopFile + "\n");
    const settings = path.join(d.agentEtc, "registry.ini");
    const text = fs.readFileSync(settings, "utf8").replace("[" + AGENT_KEY + "]\n",
      "[" + AGENT_KEY + "]\nVersion=" + productVersion() + "\nPath=" + path.resolve(this.programs.client) + "\n");
    fs.writeFileSync(settings, text);
  }

  // The environment of the demo's own programs: the agent's and the support tool's.
  supportToolCommand() {
    const env = this.agentEnv();
    const names = ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TANDREL_SYSCONF_DIR"];
    return "env " + names.map((n) => n + "=" + env[n]).join(" ") + " " +
      path.resolve(process.env.TANDREL_SUPPORTTOOL_PROGRAM);
  }
}

function checkApplications() {
  const missing = [TEXT_EDITOR, WRITER].filter((a) => !fs.existsSync(a.program) ||
    !fs.existsSync(path.join("/usr/share/applications", a.desktopFile)));
  if (missing.length) {
    throw new Error(missing.map((a) => a.name).join(" and ") + " not installed: run scripts/setup.sh");
  }
}

async function startProduct(fx) {
  step("Starting the stand-in service (it plays the Tandrel service on this machine)");
  await fx.startStandin();
  say("https://" + SERVICE_HOST + "/ is served on 127.0.0.1:" + fx.standin.port);
  step("Starting the relay (wss 127.0.0.1:22112 for pages, 23112 for agents) on a fresh identity");
  await fx.startRelay();
  if (!desktopMode) {
    step("Starting a window manager and a notification daemon on the private desktop");
    fx.spawnLogged("openbox", "openbox", ["--sm-disable"]);
    await fx.waitFor(() => {
      try { return /window id/.test(execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).toString()); } catch (e) { return false; }
    }, "the window manager");
    await fx.startNotifications();
  }
  step("Starting the agent: TandrelDocumentEditorClient as the watchdog of its agent instance");
  await fx.startAgent();
  say("the agent registered with the relay; its log: " + fx.agentLogFile());
  say("the demo's scratch home opens Notes.txt in " + TEXT_EDITOR.name + " and Report.odt in " + WRITER.name);
  const ids = {};
  for (const name of ["Notes.txt", "Report.odt"]) {
    ids[name] = await fx.addAttachment(name, { file: path.join(SAMPLES, name) });
    say("attachment " + name + " (id " + ids[name] + ")");
  }
  return ids;
}

function printSupportTool(fx) {
  step("The support tool sees the demo's agent as an installed one. To run it against this demo:");
  say(fx.supportToolCommand());
}

// ------------------------------------------------------------------ headless

function xdotool(fx, args) { return execFileSync("xdotool", args, { env: fx.env() }).toString().trim(); }

// The newest visible window whose title matches, once it takes input.
async function windowNamed(fx, pattern, what, timeout = 60000) {
  const id = await fx.waitFor(() => {
    try { return xdotool(fx, ["search", "--onlyvisible", "--name", pattern]).split("\n").pop(); } catch (e) { return ""; }
  }, what, timeout);
  await fx.sleep(1500); // a window is mapped before it takes input
  xdotool(fx, ["windowactivate", "--sync", id]);
  return id;
}

const SHOT = `
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
shot.savev(sys.argv[1], "png", [], [])
`;

function desktopShot(fx, name, what) {
  const file = path.join(output, name + ".png");
  execFileSync(PYTHON, ["-c", SHOT, file], { env: fx.env() });
  say("screenshot of the desktop (" + what + "): " + file);
}

async function pageShot(fx, name, what) {
  const file = path.join(output, name + ".png");
  await fx.page.screenshot({ path: file, fullPage: true });
  say("screenshot of the page (" + what + "): " + file);
}

// Waits until the page lists the attachment as told.
async function pageShows(fx, id, versions, locked, what) {
  await fx.page.waitForFunction(([rowId, n, lock]) => {
    const row = document.querySelector("#attachments tr[data-id='" + rowId + "']");
    return row && row.querySelectorAll("li[data-number]").length === n &&
      (row.querySelector("td.lock").textContent !== "") === lock;
  }, [id, versions, locked], { timeout: 30000 }).catch(() => { throw new Error("the page did not show " + what); });
}

async function versionCount(fx, id) { return (await fx.attachment(id)).versions.length; }

async function plainEditor(fx, id) {
  const name = "Notes.txt";
  const docId = id + "/" + name;
  step("Notes.txt: click \"Edit\"; it opens in " + TEXT_EDITOR.name + ", a plain text editor: " + PLAIN_RULE);
  say("the page shows: " + (await fx.edit(id)).trim());
  const editor = await windowNamed(fx, "Notes\\.txt", TEXT_EDITOR.name + "'s window");
  const editorPid = Number(xdotool(fx, ["getwindowpid", editor]));
  xdotool(fx, ["windowsize", "--sync", editor, "1000", "560", "windowmove", "--sync", editor, "140", "120"]);
  say(TEXT_EDITOR.name + " shows " + fx.documentPath(docId) + " (process " + editorPid + ")");
  claim(fx.documentValue(docId, "state") !== null && (await fx.attachment(id)).lockedBy === "",
    "a plain editor keeps no hold on the file, so the agent takes no edit lock for it");
  for (const [save, line] of [[1, "First line written in the demo."], [2, "Second line, a second save."]]) {
    const before = await versionCount(fx, id);
    xdotool(fx, ["windowactivate", "--sync", editor]);
    xdotool(fx, ["key", "--clearmodifiers", "ctrl+End"]);
    xdotool(fx, ["type", "--delay", "30", line]);
    xdotool(fx, ["key", "--clearmodifiers", "Return"]);
    xdotool(fx, ["key", "--clearmodifiers", "ctrl+s"]);
    const saved = Date.now();
    await fx.waitFor(async () => (await versionCount(fx, id)) === before + 1,
      "version " + (before + 1) + " of Notes.txt", 60000);
    claim(fs.existsSync("/proc/" + editorPid), "save " + save + " in " + TEXT_EDITOR.name + " is version " +
      (before + 1) + " on the service " + ((Date.now() - saved) / 1000).toFixed(1) + " s later, while the editor " +
      "is still open (the agent looks every " + WATCH_PERIOD_S + " s)");
    await pageShows(fx, id, before + 1, false, "version " + (before + 1) + " of Notes.txt");
  }
  const latest = (await fx.attachment(id)).versions.pop();
  claim(fs.readFileSync(latest.path, "utf8").includes("Second line, a second save."),
    "the last version holds what was typed in the editor");
  const notices = await fx.waitFor(() => {
    const saved = fx.notifications().filter((n) => n.kind === 2 && n.body.includes("\"" + name + "\""));
    return saved.length === 2 && saved;
  }, "a balloon for each save of Notes.txt");
  say("the user is told at each save: " + notices[0].body.split("\n")[0]);
  desktopShot(fx, "1-notes-in-plain-editor", "Notes.txt in " + TEXT_EDITOR.name + " after two saves");
  await pageShot(fx, "1-notes-new-versions", "Notes.txt with versions 1 to 3, no lock");
  xdotool(fx, ["windowactivate", "--sync", editor]);
  xdotool(fx, ["key", "--clearmodifiers", "ctrl+q"]);
  await fx.waitFor(() => !fs.existsSync("/proc/" + editorPid), TEXT_EDITOR.name + " to close", 15000).catch(() => {});
}

function lockFileOf(file) { return path.join(path.dirname(file), ".~lock." + path.basename(file) + "#"); }

async function officeApplication(fx, id) {
  const name = "Report.odt";
  const docId = id + "/" + name;
  const local = fx.documentPath(docId);
  step("Report.odt: click \"Edit\"; it opens in " + WRITER.name + ": " + OFFICE_RULE);
  say("the page shows: " + (await fx.edit(id)).trim());
  await fx.waitFor(() => fs.existsSync(lockFileOf(local)), "Writer's lock file", 120000);
  await fx.waitFor(() => fx.documentState(docId) === "edited", "the agent to see Writer holding the document", 60000);
  claim((await fx.attachment(id)).lockedBy !== "", "Writer holds the document (its lock file and soffice.bin), " +
    "and the attachment is locked on the service for the page's user");
  const writer = await windowNamed(fx, "Report\\.odt", WRITER.name + "'s window", 60000);
  const before = fs.statSync(local).mtimeMs;
  xdotool(fx, ["key", "--clearmodifiers", "ctrl+End"]);
  xdotool(fx, ["type", "--delay", "30", "A sentence written in the demo, saved while Writer stays open."]);
  xdotool(fx, ["key", "--clearmodifiers", "ctrl+s"]);
  await fx.waitFor(() => fs.statSync(local).mtimeMs !== before, "Writer to save", 30000);
  say("saved in Writer; waiting " + (2 * WATCH_PERIOD_S) + " s, two of the agent's looks");
  await fx.sleep(2 * WATCH_PERIOD_S * 1000);
  const held = await fx.attachment(id);
  claim(held.versions.length === 1 && held.lockedBy !== "",
    "while Writer holds the document the save stays on this computer: still 1 version, still locked");
  await pageShows(fx, id, 1, true, "Report.odt locked with one version");
  desktopShot(fx, "2-report-in-writer", "Report.odt saved in Writer, still open");
  await pageShot(fx, "2-report-locked", "Report.odt locked, 1 version, while Writer has it open");
  step("Closing Writer");
  xdotool(fx, ["windowactivate", "--sync", writer]);
  xdotool(fx, ["key", "--clearmodifiers", "ctrl+q"]);
  const closed = Date.now();
  const done = await fx.waitFor(async () => {
    const a = await fx.attachment(id);
    return a.versions.length === 2 && a.lockedBy === "" && a;
  }, "the version and the unlock after Writer closed", 90000);
  claim(fs.readFileSync(done.versions[1].path).includes("mimetypeapplication/vnd.oasis.opendocument.text"),
    "closed: version 2 (" + done.versions[1].size + " bytes, an OpenDocument text) arrived and the lock was given " +
    "back " + ((Date.now() - closed) / 1000).toFixed(1) + " s after Writer closed");
  await pageShows(fx, id, 2, false, "Report.odt with version 2 and no lock");
  const notice = await fx.waitFor(() => fx.notifications().find((n) => n.kind === 2 &&
    n.body.includes("\"" + name + "\"")), "the balloon for Report.odt");
  say("the user is told: " + notice.body.split("\n")[0]);
  await pageShot(fx, "3-report-closed", "Report.odt with version 2, lock given back");
}

async function supportTool(fx) {
  step("The support tool: what support would see of the demo's installation");
  printSupportTool(fx);
  const archive = path.join(output, "support_tool_data.zip");
  fs.rmSync(archive, { force: true });
  const tool = fx.spawnLogged("supporttool", process.env.TANDREL_SUPPORTTOOL_PROGRAM, [],
    { env: Object.assign(fx.agentEnv(), { TMPDIR: fx.scratch }) });
  const dialog = await windowNamed(fx, "^Tandrel Support Tool$", "the support tool's dialog", 30000);
  desktopShot(fx, "4-support-tool", "the support tool's report");
  // Save: its button's middle, in the dialog's own pixels (dialog units 151,176).
  const geometry = Object.fromEntries(xdotool(fx, ["getwindowgeometry", "--shell", dialog]).split("\n")
    .map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
  xdotool(fx, ["mousemove", String(geometry.X + 227), String(geometry.Y + 286), "click", "1"]);
  const chooser = await windowNamed(fx, "^Save file$", "the save dialog", 30000);
  xdotool(fx, ["key", "--clearmodifiers", "ctrl+a"]);
  xdotool(fx, ["type", "--delay", "20", archive]);
  // The name field's completion may take the first Return: press it until the dialog is gone.
  let pressed = 0;
  await fx.waitFor(() => {
    if (fs.existsSync(archive)) { return true; }
    if (pressed++ % 15 === 0) {
      try { xdotool(fx, ["windowactivate", "--sync", chooser, "key", "--clearmodifiers", "Return"]); } catch (e) { /* gone */ }
    }
    return false;
  }, "the archive " + archive, 60000);
  await fx.sleep(1500);
  desktopShot(fx, "5-support-tool-saved", "the support tool's answer to Save");
  xdotool(fx, ["key", "Return"]); // the message box's OK
  await fx.sleep(500);
  xdotool(fx, ["windowactivate", "--sync", dialog]);
  xdotool(fx, ["mousemove", String(geometry.X + 486), String(geometry.Y + 286), "click", "1"]); // Exit
  await fx.waitFor(() => tool.exitCode !== null, "the support tool to end", 15000).catch(() => tool.kill());

  const entries = zipEntries(archive);
  const log = entries.find((e) => e.name === "support_tool\\Document Editor\\kiv_client.log");
  claim(log && log.read().toString().includes("Register client to the proxy"),
    "the archive " + archive + " holds the agent's log, kiv_client.log (" + (log ? log.read().length : 0) + " bytes)");
  const report = entries.find((e) => e.name === "support_tool\\Document Editor\\Document Editor.txt");
  const text = report ? report.read().toString("latin1") : "";
  claim(/Version:\t[0-9.]+ \(PerMachine\)/.test(text) && /Status:\tlaunched/.test(text),
    "its product report finds the demo's agent installed and running:");
  for (const line of text.split("\r\n").filter(Boolean)) { say("  " + line.replace(/\t/g, " ")); }
}

async function headless(fx) {
  checkApplications();
  fs.mkdirSync(output, { recursive: true });
  const ids = await startProduct(fx);
  step("Opening the service's page in headless Chromium and connecting to the agent");
  await fx.openPage();
  await plainEditor(fx, ids["Notes.txt"]);
  await officeApplication(fx, ids["Report.odt"]);
  await supportTool(fx);
  step("Shown: Notes.txt in " + TEXT_EDITOR.name + ": " + PLAIN_RULE + "; Report.odt in " + WRITER.name + ": " +
    OFFICE_RULE + "; the support archive holds the agent's log. Screenshots and the archive: " + output);
}

// ------------------------------------------------------------------ desktop

// A browser profile for the demo alone: no first-run pages, no sign-in or
// default-browser questions.
function browserProfile(fx) {
  const profile = path.join(fx.scratch, "browser-profile");
  fs.mkdirSync(path.join(profile, "Default"), { recursive: true });
  fs.writeFileSync(path.join(profile, "Default", "Preferences"), JSON.stringify({
    browser: { check_default_browser: false, has_seen_welcome_page: true },
    signin: { allowed: false, allowed_on_next_startup: false },
  }));
  return profile;
}

async function desktop(fx) {
  if (!fs.existsSync(CHROMIUM)) { throw new Error(CHROMIUM + " is not installed"); }
  checkApplications();
  await startProduct(fx);
  // Chromium reads its trusted CAs from $HOME/.pki/nssdb: a home of its own
  // trusts the relay and the stand-in for this browser only.
  const browserHome = fx.browserHome();
  step("Opening the page in Chromium");
  // Chromium refuses to run as root inside its sandbox; --test-type keeps it from
  // putting a warning bar about that above the page.
  const rootOnly = process.getuid() === 0 ? ["--no-sandbox", "--test-type"] : [];
  const browser = fx.spawnLogged("chromium", CHROMIUM, rootOnly.concat([
    "--user-data-dir=" + browserProfile(fx), "--no-first-run", "--no-default-browser-check", "--disable-sync",
    "--start-maximized",
    "--host-resolver-rules=MAP " + SERVICE_HOST + ":443 127.0.0.1:" + fx.standin.port +
    ", MAP *.tandrel.example 127.0.0.1", "https://" + SERVICE_HOST + "/"]), { env: { HOME: browserHome } });
  console.log("\nIn the page: click \"Connect\", then \"Edit\" beside an attachment.");
  console.log("  Notes.txt opens in " + TEXT_EDITOR.name + ", a plain text editor: " + PLAIN_RULE +
    " (on the page within about " + WATCH_PERIOD_S + " s).");
  console.log("  Report.odt opens in " + WRITER.name + ", which holds the document while it is open: " +
    OFFICE_RULE + ".");
  console.log("Balloons need the desktop's notification daemon (every desktop has one).");
  console.log("Press Ctrl-C here to stop everything.\n");
  printSupportTool(fx);
  console.log("");
  await new Promise((resolve) => {
    process.once("SIGINT", resolve);
    process.once("SIGTERM", resolve);
    browser.once("exit", (code) => {
      console.log("Chromium ended (" + code + ")");
      resolve();
    });
  });
}

(async () => {
  for (const name of ["TANDREL_RELAY_PROGRAM", "TANDREL_STANDIN_PROGRAM", "TANDREL_CLIENT_PROGRAM",
    "TANDREL_SUPPORTTOOL_PROGRAM"]) {
    if (!process.env[name] || !fs.existsSync(process.env[name])) { throw new Error(name + " names no program"); }
  }
  const fx = new DemoFixture();
  let failed = false;
  try {
    await (desktopMode ? desktop(fx) : headless(fx));
  } catch (e) {
    failed = true;
    console.log("The demo stopped: " + e.message);
    if (!desktopMode) {
      try { desktopShot(fx, "failure", "the desktop when the demo stopped"); } catch (shotError) { /* no display */ }
    }
    fx.dumpLogs();
  }
  step("Stopping everything the demo started");
  await fx.stop().catch(() => {});
  fs.rmSync(fx.scratch, { recursive: true, force: true });
  process.exit(failed ? 1 : 0);
})();
