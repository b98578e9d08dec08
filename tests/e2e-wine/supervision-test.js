#!/usr/bin/env node
// The watchdog under wine: an agent instance that crashes (an access violation)
// is started again with " --restarted" appended, by the same watchdog,
// and serves the page again; an instance ended from outside with taskkill /f
// ends with a normal exit code, so the watchdog, by its rule, lets it be and
// ends too.
"use strict";

const { runWineScenario } = require("./winefixture");

runWineScenario("supervision under wine: a crash restarts the instance, taskkill /f ends it", async (fx) => {
  await fx.startAll();
  const watchdog = fx.watchdogPid();
  const first = fx.agentInstance();
  fx.check(first && JSON.stringify(first.args) === JSON.stringify(["--instance"]),
    "the watchdog starts the instance with --instance: " + JSON.stringify(first && first.args));

  const since = await fx.crashInstance();
  const second = fx.agentInstance();
  fx.check(second && JSON.stringify(second.args) === JSON.stringify(["--instance", "--restarted"]),
    "after the access violation the watchdog starts the instance with " + JSON.stringify(second && second.args));
  fx.check(fx.watchdogPid() === watchdog, "the same watchdog supervises it");
  fx.check(/ INFO +root - Restarted because of crash/.test(fx.agentLog().slice(since)),
    "the new instance logs that it was restarted because of a crash");
  await fx.connectPage();
  fx.check(true, "the page reaches the restarted agent");

  const output = fx.killInstance();
  fx.check(/terminated/i.test(output), "taskkill /f ends the instance: " + output);
  await fx.waitFor(() => fx.agentPids().length === 0, "the watchdog to end after the instance's normal end", 15000);
  fx.check(true, "an instance ended with a normal exit code is not started again, and the watchdog ends");
});
