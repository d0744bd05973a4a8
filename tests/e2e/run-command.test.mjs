// The README's run command end to end: the program started the way
// scripts/run.sh starts it (tools/maker/with-services.sh, which starts the
// local maker services for a build without maker endpoints), from an empty
// HOME, driven over WebDriver from "Click to begin deployment" to a running
// gateway, its chat window and the dashboard.
//
// It stays on 127.0.0.1: the services run offline (the cached Node.js
// archive, else one made from the Node.js these tests run on; the stand-in's
// dependency archive from the copy npm installed for these tests), the
// official Node.js route and the npm registry point at a closed loopback
// port. Screenshots: test-artifacts/run-command-*.png.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { korvexDeps } from "../../tools/maker/korvex-package.mjs";
import { nodeArch, nodeArchive } from "../../tools/maker/node-archive.mjs";
import { BIN, ROOT, freePort, makeSandbox, openSession, saveScreenshot, stopFakeGateway, waitFor } from "./harness.mjs";
import { attr, exists, testId, textOf } from "./deploy_support.mjs";

const LAUNCHER = path.join(ROOT, "tools/maker/with-services.sh");
const STEP = 120_000;
const shot = (driver, name) => saveScreenshot(driver, `run-command-${name}.png`, 300);

describe("the run command", () => {
  let session;
  let box;
  after(async () => {
    await session?.close();
    if (box) {
      stopFakeGateway(box.home);
      box.cleanup();
    }
  });

  it("deploys from an empty HOME with the local maker services and opens the chat window", { timeout: 540_000 }, async () => {
    box = makeSandbox("halvane-e2e-run-");
    for (const name of Object.keys(box.env)) if (name.startsWith("HALVANE_") && name !== "HALVANE_REGISTRY_FILE" && name !== "HALVANE_MACHINE_REGISTRY_FILE") delete box.env[name];
    const closed = `http://127.0.0.1:${await freePort()}`;
    const envFile = path.join(box.root, "maker.env");
    Object.assign(box.env, {
      MAKER_SERVICES_OFFLINE: "1",
      MAKER_SERVICES_CACHE: path.join(os.tmpdir(), `halvane-maker-services-${process.versions.node}`),
      MAKER_SERVICES_ENV_FILE: envFile,
      HALVANE_NODE_DIST_ORIGIN: closed,
      HALVANE_NPM_REGISTRY: `${closed}/`,
      npm_config_registry: `${closed}/`,
    });
    // The archives the services serve are made before the program starts
    // (the first time this takes a while); the services then start at once.
    await nodeArchive({ cacheDir: box.env.MAKER_SERVICES_CACHE, alsoIn: [path.join(ROOT, ".tools/maker")], offline: true });
    korvexDeps({ root: ROOT, cacheDir: box.env.MAKER_SERVICES_CACHE, arch: nodeArch(), offline: true });
    const home = fs.readdirSync(box.home);
    assert.deepEqual(home, [], "HOME starts empty");

    session = await openSession(box, [], { binary: LAUNCHER, leadingArgs: [BIN] });
    const { driver } = session;
    await waitFor("the services' settings", () => fs.existsSync(envFile), 60_000);
    const origin = /HALVANE_MAKER_WEBSITE_URL='([^']+)'/.exec(fs.readFileSync(envFile, "utf8"))[1];
    assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);

    await waitFor("the home page", () => exists(driver, "home-page"), 60_000);
    await shot(driver, "0-home");
    assert.equal(await textOf(driver, "deploy-button"), "Click to begin deployment");
    await driver.findElement(testId("deploy-button")).click();
    await waitFor("the wizard", async () => (await driver.findElement(testId("deploy-install-path")).getAttribute("value")) !== "", 30_000);
    await shot(driver, "1-wizard");

    await driver.findElement(testId("deploy-start")).click();
    await waitFor("the CDN check", async () => (await attr(driver, "deploy-env-cdn", "data-status")) === "pass", STEP);
    await waitFor("the CDN route", async () => (await attr(driver, "deploy-env-net_cdn", "data-status")) === "pass", STEP);
    await shot(driver, "2-environment");
    await waitFor("the configuration form", () => exists(driver, "deploy-config-form"), STEP * 2);
    for (const id of [1, 2, 3]) assert.equal(await attr(driver, `deploy-step-${id}`, "data-status"), "success");
    const tools = path.join(box.home, "vnqkorvex/tools");
    assert.ok(fs.existsSync(path.join(tools, "korvex/package/node_modules/inherits/inherits.js")), "the dependency archive was unpacked");
    const nodeDir = fs.readdirSync(tools).find((d) => d.startsWith("node-v"));
    assert.ok(fs.existsSync(path.join(tools, nodeDir, "lib/node_modules/npm/bin/npm-cli.js")), "the Node.js archive carries npm");

    // A free port of this test's own, typed as a user would.
    const port = await freePort();
    const portField = await driver.findElement(testId("deploy-port"));
    await portField.sendKeys(Key.END, ...Array(6).fill(Key.BACK_SPACE), String(port));
    await waitFor("the port check", async () => /✅/.test((await textOf(driver, "deploy-port-status")) ?? ""), 20_000);
    // A model with a key (the chat window wants one); the stand-in's
    // onboarding only writes it down.
    await driver.findElement(By.css('[data-testid="deploy-provider"] option[value="openai"]')).click();
    await driver.findElement(testId("deploy-api-key")).sendKeys("sk-run-command");
    await shot(driver, "3-config");
    await driver.findElement(testId("deploy-confirm")).click();
    await waitFor("the completion card", () => exists(driver, "deploy-complete"), STEP);
    await waitFor("Gateway is running", () => exists(driver, "deploy-gateway-running"), 30_000);
    await shot(driver, "4-complete");
    assert.equal(await textOf(driver, "deploy-gateway-address"), `http://127.0.0.1:${port}/`);

    await driver.findElement(testId("deploy-open-console")).click();
    await waitFor("the dashboard", async () => /#\/dashboard/.test(await driver.getCurrentUrl()), 30_000);
    await waitFor("the gateway shown running", async () => (await attr(driver, "gateway-status", "data-status")) === "running", 60_000);
    await shot(driver, "5-dashboard");

    const before = await driver.getAllWindowHandles();
    const main = await driver.getWindowHandle();
    await driver.findElement(testId("chat-card")).click();
    const handles = await waitFor("the chat window", async () => {
      const h = await driver.getAllWindowHandles();
      return h.length > before.length ? h : null;
    });
    await driver.switchTo().window(handles.find((h) => !before.includes(h)));
    await waitFor("the chat page", async () => (await driver.getCurrentUrl()).startsWith(`http://127.0.0.1:${port}/`), 30_000);
    await waitFor("the gateway's page", async () => /korvex gateway/.test(await driver.executeScript("return document.body?.textContent ?? ''")));
    await shot(driver, "6-chat");
    await driver.switchTo().window(main);

    // The services saw the road: manifest, the three archives, the remote
    // configuration and the version check; the log names once what the
    // build still lacks.
    const seen = await (await fetch(`${origin}/__log`)).json();
    const paths = seen.map((r) => r.path);
    for (const p of ["/api/manifest.json", "/api/config.json", "/api/vinfo"]) assert.ok(paths.includes(p), `${p} requested: ${paths}`);
    assert.equal(paths.filter((p) => p.startsWith("/files/")).length, 3, `whole downloads: ${paths}`);
    const lacks = box.readLog().split("\n").filter((l) => l.includes("maker settings without a value"));
    assert.equal(lacks.length, 1, lacks.join("\n"));
    assert.match(lacks[0], /SUPPORT_EMAIL/);
    assert.doesNotMatch(lacks[0], /MAKER_FILE_SERVER|MAKER_MANIFEST_URL/);
  });
});
