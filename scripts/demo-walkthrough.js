#!/usr/bin/env node
// The product on this machine, for real: the stand-in service plays Tandrel with
// two attachments (a plain text and an OpenDocument text), the relay and the
// agent run as they would on a user's desktop.
//
//   demo-walkthrough.js              headless: clicks "Edit" on the plain text,
//                                    saves it as its application would, waits for
//                                    the new version on the service, saves a
//                                    screenshot of the page and stops everything
//   demo-walkthrough.js --desktop    opens the page in Chromium on this display
//                                    and runs until Ctrl-C
//
// The programs come from TANDREL_RELAY_PROGRAM, TANDREL_STANDIN_PROGRAM and
// TANDREL_CLIENT_PROGRAM; the screenshot goes to $TANDREL_DEMO_OUTPUT (default
// ./demo-output). The relay's ports (22112-22114, 23112) must be free.
"use strict";

const fs = require("fs");
const path = require("path");
const { ProductFixture } = require("../tests/e2e/productfixture");

const SERVICE_HOST = "www.tandrel.example";
const CHROMIUM = "/usr/bin/chromium";
const SAMPLES = path.join(__dirname, "demo-samples");
const desktopMode = process.argv.includes("--desktop");

function step(text) { console.log("==> " + text); }

// On a real desktop the user's own applications open the documents: the
// fixture's recording test application is for the headless run only.
class DemoFixture extends ProductFixture {
  writeAgentSettings(extra) {
    super.writeAgentSettings(extra);
    if (desktopMode) {
      fs.rmSync(path.join(this.dirs.data, "applications", "tandrel-e2e-notes.desktop"), { force: true });
      fs.rmSync(path.join(this.dirs.config, "mimeapps.list"), { force: true });
    }
  }
}

async function startProduct(fx) {
  step("Starting the stand-in service (it plays the Tandrel service on this machine)");
  await fx.startStandin();
  console.log("    https://" + SERVICE_HOST + "/ is served on 127.0.0.1:" + fx.standin.port);
  step("Starting the relay (wss 127.0.0.1:22112 for pages, 23112 for agents) on a fresh identity");
  await fx.startRelay();
  if (!desktopMode) {
    step("Starting a notification daemon on the private desktop");
    await fx.startNotifications();
  }
  step("Starting the agent: TandrelDocumentEditorClient as the watchdog of its agent instance");
  await fx.startAgent();
  console.log("    the agent registered with the relay; its log: " + fx.agentLogFile());
  const ids = {};
  for (const name of ["Notes.txt", "Report.odt"]) {
    ids[name] = await fx.addAttachment(name, { file: path.join(SAMPLES, name) });
    console.log("    attachment " + name + " (id " + ids[name] + ")");
  }
  return ids;
}

async function headless(fx) {
  const ids = await startProduct(fx);
  step("Opening the service's page in headless Chromium");
  await fx.openPage();
  const id = ids["Notes.txt"];
  const docId = id + "/Notes.txt";
  step("Clicking \"Edit\" on Notes.txt");
  console.log("    the page shows: " + (await fx.edit(id)).trim());
  await fx.waitFor(() => fx.documentState(docId) === "ready" && fx.launches().length > 0, "the document to open");
  console.log("    downloaded to " + fx.documentPath(docId));
  console.log("    the text application was started: " + fx.launches()[0].args);
  step("Saving the document, as its application would");
  await fx.sleep(1100); // a new modification time
  fs.appendFileSync(fx.documentPath(docId), "A line written on " + new Date().toISOString() + "\n");
  const saved = Date.now();
  const attachment = await fx.waitFor(async () => {
    const a = await fx.attachment(id);
    return a.versions.length >= 2 ? a : null;
  }, "the new version on the service", 60000);
  const latest = attachment.versions[attachment.versions.length - 1];
  console.log("    version " + latest.number + " (" + latest.size + " bytes) is on the service, " +
    ((Date.now() - saved) / 1000).toFixed(1) + " s after the save (the agent looks every 7 s)");
  const notice = await fx.waitFor(() => fx.notifications().find((n) => n.kind === 2), "the notification");
  console.log("    the user is told: " + notice.body.split("\n")[0]);
  step("Waiting for the page to show the new version");
  const row = "#attachments tr[data-id='" + id + "']";
  await fx.page.waitForFunction((sel) => {
    const r = document.querySelector(sel);
    return r && /\b2\b/.test(r.textContent);
  }, row, { timeout: 30000 }).catch(() => console.log("    (the page did not list the version in time)"));
  const output = path.resolve(process.env.TANDREL_DEMO_OUTPUT || "demo-output");
  fs.mkdirSync(output, { recursive: true });
  const shot = path.join(output, "walkthrough.png");
  await fx.page.screenshot({ path: shot, fullPage: true });
  console.log("    screenshot of the page: " + shot);
}

async function desktop(fx) {
  if (!fs.existsSync(CHROMIUM)) { throw new Error(CHROMIUM + " is not installed"); }
  await startProduct(fx);
  // Chromium reads its trusted CAs from $HOME/.pki/nssdb: a home of its own
  // trusts the relay and the stand-in for this browser only.
  const browserHome = fx.browserHome();
  step("Opening the page in Chromium");
  // Chromium refuses to run as root inside its sandbox.
  const rootOnly = process.getuid() === 0 ? ["--no-sandbox"] : [];
  const browser = fx.spawnLogged("chromium", CHROMIUM, rootOnly.concat([
    "--user-data-dir=" + path.join(fx.scratch, "browser-profile"), "--no-first-run",
    "--host-resolver-rules=MAP " + SERVICE_HOST + ":443 127.0.0.1:" + fx.standin.port +
    ", MAP *.tandrel.example 127.0.0.1", "https://" + SERVICE_HOST + "/"]), { env: { HOME: browserHome } });
  console.log("\nIn the page: click \"Connect\", then \"Edit\" beside Notes.txt or Report.odt.");
  console.log("The document opens in its desktop application; every save becomes a new version on");
  console.log("the page within about 7 s. Close Report.odt in LibreOffice to give its lock back.");
  console.log("Press Ctrl-C here to stop everything.\n");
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
  for (const name of ["TANDREL_RELAY_PROGRAM", "TANDREL_STANDIN_PROGRAM", "TANDREL_CLIENT_PROGRAM"]) {
    if (!process.env[name] || !fs.existsSync(process.env[name])) { throw new Error(name + " names no program"); }
  }
  const fx = new DemoFixture();
  let failed = false;
  try {
    await (desktopMode ? desktop(fx) : headless(fx));
  } catch (e) {
    failed = true;
    console.log("The demo stopped: " + e.message);
    fx.dumpLogs();
  }
  step("Stopping everything the demo started");
  await fx.stop().catch(() => {});
  fs.rmSync(fx.scratch, { recursive: true, force: true });
  process.exit(failed ? 1 : 0);
})();
