// End-to-end tests of the interface language: the real binary under a display,
// started by WebKitWebDriver with --automation and driven over WebDriver.
//
//   HALVANE_BIN=<path to halvane> node --test tests/e2e/
//
// Each case runs in its own sandbox (HOME, XDG folders, registry files);
// nothing leaves 127.0.0.1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { By, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const BIN = process.env.HALVANE_BIN ?? path.join(ROOT, "build/src/app/halvane");
const DRIVER = process.env.HALVANE_WEBDRIVER ?? "WebKitWebDriver";

const REG_KEY = "SOFTWARE\\Quollen\\Halvane";
const REG_VALUE = "Installer Language";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

async function waitFor(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

function makeSandbox() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "halvane-e2e-lang-"));
  const home = path.join(root, "home");
  const runtime = path.join(root, "run");
  for (const d of [home, runtime, path.join(root, "tmp")]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const registryFile = path.join(root, "registry.json");
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local/state"),
    XDG_RUNTIME_DIR: runtime,
    TMPDIR: path.join(root, "tmp"),
    HALVANE_REGISTRY_FILE: registryFile,
    HALVANE_MACHINE_REGISTRY_FILE: path.join(root, "machine-registry.json"),
    no_proxy: "127.0.0.1,localhost",
    NO_PROXY: "127.0.0.1,localhost",
  };
  for (const v of ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"]) delete env[v];
  return {
    env,
    installerLanguage() {
      if (!fs.existsSync(registryFile)) return undefined;
      const doc = JSON.parse(fs.readFileSync(registryFile, "utf8"));
      return doc.keys?.[REG_KEY]?.[REG_VALUE]?.data;
    },
    setInstallerLanguage(id) {
      fs.writeFileSync(registryFile, JSON.stringify({ keys: { [REG_KEY]: { [REG_VALUE]: { type: "REG_SZ", data: id } } } }));
    },
    cleanup: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

async function openSession(sandbox) {
  const port = await freePort();
  const driverProc = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], { env: sandbox.env, stdio: ["ignore", "pipe", "pipe"] });
  let driverLog = "";
  driverProc.stdout.on("data", (d) => (driverLog += d));
  driverProc.stderr.on("data", (d) => (driverLog += d));
  const url = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => (await fetch(`${url}/status`)).ok);
  const caps = new Map([
    ["webkitgtk:browserOptions", { binary: BIN, args: ["--automation"] }],
    ["pageLoadStrategy", "normal"],
  ]);
  let driver;
  try {
    driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
  } catch (e) {
    driverProc.kill();
    throw new Error(`cannot open a session: ${e.message}\n${driverLog}`);
  }
  return {
    driver,
    async close() {
      try {
        await driver.quit();
      } catch {
        // the shell may already have ended
      }
      driverProc.kill();
      await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once("exit", r)));
    },
  };
}

const byTestId = (driver, id) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.textContent : null;`);

// The language entry of the first screen: "menu.language" and the current language's label.
const languageTitle = (driver) => waitFor("the language choice", () => byTestId(driver, "language-title"));
const storedChoice = (driver) => driver.executeScript("return window.localStorage.getItem('korvex-language')");

describe("interface language", () => {
  const sandboxes = [];
  const sessions = [];
  const sandbox = () => {
    const s = makeSandbox();
    sandboxes.push(s);
    return s;
  };
  const open = async (s) => {
    const session = await openSession(s);
    sessions.push(session);
    return session;
  };

  after(async () => {
    for (const s of sessions) await s.close();
    for (const s of sandboxes) s.cleanup();
  });

  it("switches the visible texts at once, writes the installer language and keeps the choice after a restart", async () => {
    const box = sandbox();
    const first = await open(box);
    assert.equal(await languageTitle(first.driver), "Language English");
    assert.equal(await storedChoice(first.driver), null);

    await first.driver.findElement(By.css('button[data-lang="ja"]')).click();
    // The change shows without a reload: the next animation frame already has it.
    assert.equal(await byTestId(first.driver, "language-title"), "言語 日本語");
    assert.equal(await storedChoice(first.driver), "ja");
    assert.equal(await waitFor("the installer language", () => box.installerLanguage()), "1041");
    await first.close();

    // The page's own stored choice wins over the installer language at the next start.
    box.setInstallerLanguage("1033");

    const second = await open(box);
    assert.equal(await languageTitle(second.driver), "言語 日本語");
    assert.equal(await storedChoice(second.driver), "ja");

    await second.driver.findElement(By.css('button[data-lang="vi"]')).click();
    assert.equal(await byTestId(second.driver, "language-title"), "Ngôn ngữ Tiếng Việt");
    assert.equal(await waitFor("the installer language", () => box.installerLanguage() === "1066" && "1066"), "1066");
    await second.close();
  });

  it("starts in Japanese when the installer language is 1041 and the page holds no choice", async () => {
    const box = sandbox();
    box.setInstallerLanguage("1041");
    const { driver } = await open(box);
    assert.equal(await waitFor("Japanese", async () => (await languageTitle(driver)) === "言語 日本語" && "ja"), "ja");
    assert.equal(await storedChoice(driver), "ja");
    assert.equal(box.installerLanguage(), "1041");
  });

  it("stays in English when the installer language is one this edition does not offer", async () => {
    const box = sandbox();
    box.setInstallerLanguage("2052");
    const { driver } = await open(box);
    assert.equal(await languageTitle(driver), "Language English");
    await sleep(500);
    assert.equal(await byTestId(driver, "language-title"), "Language English");
    assert.equal(await storedChoice(driver), null);
  });
});
