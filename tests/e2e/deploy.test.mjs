// End-to-end tests of the deploy wizard: the real binary under a display,
// driven over WebDriver, from an empty sandbox HOME to a running (fake)
// gateway, against the fake maker file server and Node.js distribution site
// (tests/fixtures/deploy/maker-server.mjs) on 127.0.0.1.
//
//   HALVANE_BIN=<path to halvane> node --test tests/e2e/deploy.test.mjs
//
// Screenshots of every step go to test-artifacts/deploy-*.png.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { freePort, openSession, sleep, waitFor } from "./harness.mjs";
import { attr, click, deploySandbox, exists, openWizard, runStatus, shot, startMakerServer, testId, textOf } from "./deploy_support.mjs";

const STEP_TIMEOUT = 90_000;

const gatewayAnswers = async (port) => {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/`);
    return res.status > 0;
  } catch {
    return false;
  }
};

/** A port that something else holds for the duration of a test. */
async function holdPort() {
  for (let i = 0; i < 20; i++) {
    const port = await freePort();
    const server = net.createServer();
    const ok = await new Promise((resolve) => {
      server.once("error", () => resolve(false));
      server.listen(port, "127.0.0.1", () => resolve(true));
    });
    if (!ok) continue;
    const nextFree = await new Promise((resolve) => {
      const probe = net.createServer();
      probe.once("error", () => resolve(false));
      probe.listen(port + 1, "127.0.0.1", () => probe.close(() => resolve(true)));
    });
    if (nextFree) return { port, close: () => new Promise((r) => server.close(r)) };
    await new Promise((r) => server.close(r));
  }
  throw new Error("no port pair free");
}

describe("deploy wizard", () => {
  let maker;
  const sandboxes = [];
  const sessions = [];
  const sandbox = async (port) => {
    const s = deploySandbox(maker, port ?? (await freePort()));
    sandboxes.push(s);
    return s;
  };
  const open = async (s, args) => {
    const session = await openSession(s, args);
    sessions.push(session);
    return session;
  };

  before(async () => {
    maker = await startMakerServer();
  });

  after(async () => {
    for (const s of sessions) await s.close();
    for (const s of sandboxes) {
      s.stopGateway();
      s.cleanup();
    }
    maker?.stop();
  });

  it("takes an empty HOME to a running gateway, and the next start opens the dashboard", { timeout: 240_000 }, async () => {
    await maker.mode({ official: "up", cdn: "up", digest: "good", throttle: "16384" });
    const box = await sandbox();
    const { driver, close } = await open(box);
    await openWizard(driver);
    assert.equal(await driver.findElement(testId("deploy-install-path")).getAttribute("value"), box.installPath);
    await sleep(300);
    await shot(driver, "0-idle");

    await click(driver, "deploy-start");
    await waitFor("the check grid", () => exists(driver, "deploy-env-grid"));
    await waitFor("the route checks", async () => (await attr(driver, "deploy-env-net_official", "data-status")) === "pass", STEP_TIMEOUT);
    await waitFor("the CDN check", async () => (await attr(driver, "deploy-env-net_cdn", "data-status")) === "pass", STEP_TIMEOUT);
    await shot(driver, "1-environment");
    assert.equal(await attr(driver, "deploy-env-cdn", "data-status"), "pass");

    await waitFor("the download card with progress", () => exists(driver, "deploy-download-progress"), STEP_TIMEOUT);
    await sleep(700);
    await shot(driver, "2-download");

    await waitFor("step 3", async () => (await attr(driver, "deploy-step-3", "data-status")) !== "pending", STEP_TIMEOUT);
    if (await exists(driver, "deploy-install-card")) await shot(driver, "3-install");

    await waitFor("the configuration form", () => exists(driver, "deploy-config-form"), STEP_TIMEOUT);
    await waitFor("the port check", async () => /✅/.test((await textOf(driver, "deploy-port-status")) ?? ""));
    await shot(driver, "4-config");
    for (const id of [1, 2, 3]) assert.equal(await attr(driver, `deploy-step-${id}`, "data-status"), "success");
    assert.ok(fs.existsSync(path.join(box.installPath, "tools/korvex/package/korvex.mjs")));
    assert.ok(fs.existsSync(path.join(box.installPath, "tools/korvex/package/node_modules/korvex-fake-dep/index.js")));
    const nodeDirs = fs.readdirSync(path.join(box.installPath, "tools")).filter((d) => d.startsWith("node-v"));
    assert.deepEqual(nodeDirs, [`node-v${maker.nodeVersion}-linux-x64`]);

    await click(driver, "deploy-skip");
    await waitFor("step 5", async () => (await attr(driver, "deploy-step-5", "data-status")) !== "pending", STEP_TIMEOUT);
    if (await exists(driver, "deploy-health-card")) await shot(driver, "5-health");
    await waitFor("the completion card", () => exists(driver, "deploy-complete"), STEP_TIMEOUT);
    await waitFor("the running line", () => exists(driver, "deploy-gateway-running"), 10000);
    await sleep(300);
    await shot(driver, "6-complete");
    assert.equal(await textOf(driver, "deploy-overall-text"), "100%");
    assert.equal(await textOf(driver, "deploy-gateway-address"), `http://127.0.0.1:${box.port}/`);
    assert.ok(await gatewayAnswers(box.port), "the fake gateway answers on its port");
    assert.equal(box.config().gateway.port, box.port);
    const installConfig = JSON.parse(fs.readFileSync(path.join(box.home, ".korvex/install_config.json"), "utf8"));
    assert.equal(installConfig.install_path, box.installPath);
    await close();

    // From now on every start lands on the dashboard.
    const again = await open(box);
    await waitFor("the dashboard after a restart", async () => /#\/dashboard/.test(await again.driver.getCurrentUrl()), 30000);
    await again.close();
  });

  it("falls back to the CDN when the official Node.js download fails", { timeout: 180_000 }, async () => {
    await maker.mode({ official: "failDownload", cdn: "slowProbe", digest: "good", throttle: "0" });
    const box = await sandbox();
    const { driver, close } = await open(box);
    await openWizard(driver);
    await maker.requests();
    await click(driver, "deploy-start");
    await waitFor("the configuration form", () => exists(driver, "deploy-config-form"), STEP_TIMEOUT * 2);
    const seen = await maker.requests();
    const wholeGets = seen.filter((r) => r.range === null && r.method === "GET").map((r) => r.path);
    assert.ok(wholeGets.some((p) => p.startsWith("/dist/")), `official download tried: ${wholeGets}`);
    assert.ok(wholeGets.includes(`/cdn/node/node-v${maker.nodeVersion}-linux-x64.tar.gz`), `CDN download used: ${wholeGets}`);
    await close();
  });

  it("fails on a digest mismatch and shows the failure dialog with its log", { timeout: 180_000 }, async () => {
    await maker.mode({ official: "down", cdn: "up", digest: "bad", throttle: "0" });
    const box = await sandbox();
    const { driver, close } = await open(box);
    await openWizard(driver);
    await click(driver, "deploy-start");
    await waitFor("the failure dialog", () => exists(driver, "deploy-failure"), STEP_TIMEOUT);
    assert.equal(await attr(driver, "deploy-step-2", "data-status"), "failed");
    assert.equal(await exists(driver, "deploy-install-card"), false);
    await sleep(1000);
    await shot(driver, "failure-dialog");
    await click(driver, "deploy-failure-log-toggle");
    await waitFor("the log lines", () => exists(driver, "deploy-log"));
    await sleep(1000);
    await shot(driver, "failure-dialog-log");
    assert.ok(!fs.existsSync(path.join(box.installPath, `downloads/korvex-${maker.korvexVersion}.tar.gz`)), "the bad file is deleted");
    assert.ok(!fs.existsSync(path.join(box.installPath, "tools/korvex")));
    await click(driver, "deploy-retry");
    await waitFor("the idle form again", () => exists(driver, "deploy-start"));
    assert.equal(await attr(driver, "deploy-step-2", "data-status"), "pending");
    await close();
  });

  it("shows the network dialog when both routes are down, and Re-test goes on", { timeout: 240_000 }, async () => {
    await maker.mode({ official: "down", cdn: "down", digest: "good", throttle: "0" });
    const box = await sandbox();
    const { driver, close } = await open(box);
    await openWizard(driver);
    await click(driver, "deploy-start");
    await waitFor("the network dialog", () => exists(driver, "deploy-network"), STEP_TIMEOUT * 2);
    await sleep(1000);
    await shot(driver, "network-dialog");
    await maker.mode({ official: "up", cdn: "up" });
    await click(driver, "deploy-retest");
    await waitFor("the configuration form", () => exists(driver, "deploy-config-form"), STEP_TIMEOUT * 2);
    assert.equal(await runStatus(driver), "running");
    await close();
  });

  it("switches a busy gateway port and finishes with the configuration confirmed", { timeout: 240_000 }, async () => {
    await maker.mode({ official: "up", cdn: "up", digest: "good", throttle: "0" });
    const held = await holdPort();
    try {
      const box = await sandbox(held.port);
      const { driver, close } = await open(box);
      await openWizard(driver);
      await click(driver, "deploy-start");
      await waitFor("the configuration form", () => exists(driver, "deploy-config-form"), STEP_TIMEOUT * 2);
      await waitFor("the switched port", async () => /⚠️/.test((await textOf(driver, "deploy-port-status")) ?? ""));
      assert.equal(await driver.findElement(testId("deploy-port")).getAttribute("value"), String(held.port + 1));
      await driver.findElement(By.css('[data-testid="deploy-provider"] option[value="openai"]')).click();
      await driver.findElement(testId("deploy-api-key")).sendKeys("sk-e2e-secret");
      await shot(driver, "4-config-switched");
      await click(driver, "deploy-confirm");
      await waitFor("the completion card", () => exists(driver, "deploy-complete"), STEP_TIMEOUT);
      assert.equal(await textOf(driver, "deploy-gateway-address"), `http://127.0.0.1:${held.port + 1}/`);
      assert.equal(box.config().gateway.port, held.port + 1);
      assert.ok(!box.readLog().includes("sk-e2e-secret"), "the key never reaches the log file");
      await close();
    } finally {
      await held.close();
    }
  });
});
