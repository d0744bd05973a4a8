// End-to-end tests of the dashboard, the chat window and the monitor and
// configuration pages: the real binary under a display, a deployed fake Korvex
// tool and its fake gateway on a loopback port of the sandbox.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { deployFakeKorvex, freePort, makeSandbox, openSession, saveScreenshot, sleep, stopFakeGateway, waitFor, reloadPage } from "./harness.mjs";

// The languages this edition offers.
const LANGUAGES = ["en", "zh-Hant", "ja", "vi"];
const TOKEN = "tok en/+1";

// A sandbox with the deployed layout (~/vnqkorvex/tools), a gateway
// configuration with its port, token and an AI provider key.
async function deployedSandbox() {
  const box = makeSandbox("halvane-e2e-dash-");
  const { tools, nodeBin } = deployFakeKorvex(box);
  const port = await freePort();
  const korvexDir = path.join(box.home, ".korvex");
  fs.mkdirSync(korvexDir, { recursive: true });
  const configPath = path.join(korvexDir, "korvex.json");
  fs.writeFileSync(
    configPath,
    JSON.stringify({
      gateway: { port, auth: { token: TOKEN } },
      // recognised as the third provider (its origin below)
      models: { providers: { custom: { apiKey: "sk-configured", baseUrl: "http://127.0.0.3:9/v1", models: [{ id: "deepseek-chat" }] } } },
    }),
  );
  const log = path.join(box.root, "korvex-calls.jsonl");
  Object.assign(box.env, {
    KORVEX_FAKE_LOG: log,
    KORVEX_FAKE_GATEWAY_TTL_MS: "90000",
    TERMINAL: "/bin/false",
    HALVANE_SUPPORT_EMAIL: "support@example.test",
    // Every provider origin points at the loopback address: nothing leaves the machine.
    HALVANE_PROVIDER_OPENAI_BASE: "http://127.0.0.1:9",
    HALVANE_PROVIDER_GEMINI_BASE: "http://127.0.0.2:9",
    HALVANE_PROVIDER_DEEPSEEK_BASE: "http://127.0.0.3:9",
    HALVANE_PROVIDER_CLAUDE_BASE: "http://127.0.0.4:9",
    HALVANE_PROVIDER_AZURE_FOUNDRY_BASE: "http://127.0.0.5:9",
  });
  return {
    ...box,
    port,
    configPath,
    config: () => JSON.parse(fs.readFileSync(configPath, "utf8")),
    calls: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
    // Started as a deployment starts it (the deployed node running the deployed
    // entry), so that the program's stop knows it as the gateway; its own call
    // is not logged.
    startGateway() {
      const args = [path.join(tools, "korvex/package/korvex.mjs"), "gateway", "--allow-unconfigured"];
      const env = { ...box.env, KORVEX_FAKE_LOG: "" };
      const child = spawn(path.join(nodeBin, "node"), args, { env, stdio: "ignore", detached: true });
      child.unref();
    },
    stopGateway: () => stopFakeGateway(box.home),
  };
}

async function gatewayAnswers(port) {
  try {
    await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

const byTestId = (driver, id) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.textContent : null;`);
const attr = (driver, id, name) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.getAttribute('${name}') : null;`);
const click = (driver, id) => driver.findElement(By.css(`[data-testid="${id}"]`)).click();
const go = (driver, route) => driver.executeScript(`window.location.hash = '#${route}'`);
const gatewayStatus = (driver) => attr(driver, "gateway-status", "data-status");

// A screenshot scrolled to the top, after a pause that lets the window paint its last change.
async function shot(driver, name) {
  await driver.executeScript("document.querySelectorAll('main').forEach((m) => (m.scrollTop = 0))");
  await sleep(600);
  return saveScreenshot(driver, name);
}

async function setLanguage(driver, lang, route) {
  await reloadPage(driver, `window.localStorage.setItem('korvex-language', '${lang}'); window.location.hash = '#${route}'`);
}

describe("dashboard", () => {
  const sessions = [];
  const boxes = [];
  after(async () => {
    for (const s of sessions) await s.close();
    for (const b of boxes) {
      b.stopGateway();
      b.cleanup();
    }
  });

  it("controls the gateway, saves a model, opens the chat window once and refuses port 70000", { timeout: 240000 }, async () => {
    const box = await deployedSandbox();
    boxes.push(box);
    box.startGateway();
    await waitFor("the fake gateway", () => gatewayAnswers(box.port));
    const session = await openSession(box);
    sessions.push(session);
    const { driver } = session;
    await driver.manage().setTimeouts({ script: 30000 });

    // running on entry: shown running, nothing started
    await go(driver, "/dashboard");
    await waitFor("running status", async () => (await gatewayStatus(driver)) === "running", 20000);
    await waitFor("the version", async () => (await byTestId(driver, "version-text")) === "2026.2.1");
    await waitFor("resources", async () => (await byTestId(driver, "resource-cpu")) !== "--");
    assert.equal(box.calls().filter((c) => c.argv[0] === "gateway" && c.argv.includes("--allow-unconfigured")).length, 0);
    await shot(driver, "dashboard-home.png");

    // stop and start
    await click(driver, "service-card");
    await waitFor("stopped status", async () => (await gatewayStatus(driver)) === "stopped", 20000);
    assert.equal(await gatewayAnswers(box.port), false);
    await shot(driver, "dashboard-home-stopped.png");
    await click(driver, "service-card");
    await waitFor("running again", async () => (await gatewayStatus(driver)) === "running", 40000);
    assert.equal(await gatewayAnswers(box.port), true);

    // chat window: once, with the encoded token, without a bridge
    const before = await driver.getAllWindowHandles();
    await click(driver, "chat-card");
    const handles = await waitFor("the chat window", async () => {
      const h = await driver.getAllWindowHandles();
      return h.length > before.length ? h : null;
    });
    const mainHandle = await driver.getWindowHandle();
    const chat = handles.find((h) => !before.includes(h));
    await driver.switchTo().window(chat);
    const url = await waitFor("the chat page", async () => {
      const u = await driver.getCurrentUrl();
      return u.startsWith("http://127.0.0.1") ? u : null;
    });
    assert.equal(url, `http://127.0.0.1:${box.port}/#token=${encodeURIComponent(TOKEN)}`);
    assert.equal(await driver.executeScript("return typeof window.webkit?.messageHandlers?.halvane"), "undefined");
    assert.match(await driver.executeScript("return document.body.textContent"), /fake korvex gateway/);
    await driver.switchTo().window(mainHandle);
    await click(driver, "chat-card");
    await sleep(1500);
    assert.equal((await driver.getAllWindowHandles()).length, handles.length);

    // AI model: saving runs onboarding with the form's values and restarts the gateway
    await click(driver, "nav-aimodel");
    await waitFor("the configured provider", async () => (await attr(driver, "provider-deepseek", "data-selected")) === "true");
    await click(driver, "provider-openai");
    const key = await driver.findElement(By.css('[data-testid="api-key"]'));
    await key.sendKeys("sk-e2e-secret");
    await shot(driver, "dashboard-aimodel.png");
    const before2 = box.calls().length;
    await click(driver, "save-model");
    await waitFor(
      "the saved message",
      async () => (await attr(driver, "ai-message", "data-type")) === "success" && !(await driver.findElement(By.css('[data-testid="save-model"]')).getAttribute("disabled")),
      90000,
    );
    const onboard = box.calls().slice(before2).find((c) => c.argv[0] === "onboard");
    assert.ok(onboard, "onboard was run");
    const a = onboard.argv;
    const opt = (name) => a[a.indexOf(name) + 1];
    assert.equal(opt("--auth-choice"), "custom-api-key");
    assert.equal(opt("--custom-api-key"), "sk-e2e-secret");
    assert.equal(opt("--custom-base-url"), "http://127.0.0.1:9/v1");
    assert.equal(opt("--custom-model-id"), "gpt-4o");
    assert.equal(opt("--custom-compatibility"), "openai");
    assert.equal(opt("--gateway-port"), String(box.port));
    assert.ok(a.includes("--install-daemon"));
    const later = box.calls().slice(box.calls().indexOf(onboard));
    assert.ok(later.some((c) => c.argv[0] === "gateway"), "the gateway was restarted");
    assert.equal(await byTestId(driver, "ai-message"), "The AI model configuration has been saved and the Gateway has been restarted ✅");
    assert.ok(!box.readLog().includes("sk-e2e-secret"), "the key stays out of the log");
    await driver.executeScript("document.querySelector('[data-testid=\"ai-message\"]').scrollIntoView({ block: 'center' })");
    await sleep(600);
    await saveScreenshot(driver, "dashboard-aimodel-saved.png");

    // the configuration page refuses port 70000 and writes nothing
    await go(driver, "/config");
    const field = await waitFor("the port field", () => driver.findElement(By.css('[data-testid="gateway-port"]')));
    await waitFor("the configured port", async () => (await field.getAttribute("value")) === String(box.port));
    await driver.executeScript(
      `const el = document.querySelector('[data-testid="gateway-port"]');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(el, '70000'); el.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await waitFor("70000 typed", async () => (await field.getAttribute("value")) === "70000");
    await click(driver, "save-config-page");
    await sleep(1000);
    assert.equal(await byTestId(driver, "config-page-message"), null);
    assert.equal(box.config().gateway.port, box.port);
  });

  it("every panel and page in every language", { timeout: 300000 }, async () => {
    const box = await deployedSandbox();
    boxes.push(box);
    box.startGateway();
    await waitFor("the fake gateway", () => gatewayAnswers(box.port));
    const session = await openSession(box);
    sessions.push(session);
    const { driver } = session;
    for (const lang of LANGUAGES) {
      await setLanguage(driver, lang, "/dashboard");
      await waitFor("running status", async () => (await gatewayStatus(driver)) === "running", 20000);
      await waitFor("resources", async () => (await byTestId(driver, "resource-cpu")) !== "--");
      await waitFor("the version", async () => (await byTestId(driver, "version-text")) === "2026.2.1");
      await shot(driver, `dashboard-home-${lang}.png`);
      for (const panel of ["aimodel", "config", "help"]) {
        await click(driver, `nav-${panel}`);
        await waitFor(`the ${panel} panel`, () => driver.executeScript(`return !!document.querySelector('[data-testid="panel-${panel}"]')`));
        if (panel === "aimodel") {
          await waitFor("the configured model", async () => (await attr(driver, "provider-deepseek", "data-selected")) === "true");
          await click(driver, "provider-gemini");
        }
        await shot(driver, `dashboard-${panel}-${lang}.png`);
      }
      await go(driver, "/monitor");
      await waitFor("monitor values", async () => (await byTestId(driver, "monitor-tile-memory")) !== "--");
      await shot(driver, `monitor-${lang}.png`);
      await go(driver, "/config");
      await waitFor("config page", () => byTestId(driver, "config-page"));
      await waitFor("the configured port", async () => (await driver.findElement(By.css('[data-testid="gateway-port"]')).getAttribute("value")) === String(box.port));
      await shot(driver, `config-${lang}.png`);
    }
  });
});
