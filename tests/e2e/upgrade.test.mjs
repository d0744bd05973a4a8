// End-to-end tests of the update check and self-update: the real binary
// against the fake version service and update file server, handing over to
// the fake installer, which records its arguments.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { makeSandbox, openSession, ROOT, saveScreenshot as save, sleep, versionOfferUrl, waitFor } from "./harness.mjs";

// The dialog fades in over 0.25 s: let it settle before the picture.
async function saveScreenshot(driver, name) {
  await sleep(600);
  return save(driver, name);
}

const FIXTURES = path.join(ROOT, "tests/fixtures");
const TEST_KEY = "HalvaneTestKey16"; // the fake version service's key

// Starts the fake file server (with the version service) on 127.0.0.1.
async function startServer(root) {
  const proc = spawn("node", [path.join(FIXTURES, "http/server.mjs"), "--root", root], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  const ports = await new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(JSON.parse(out.split("\n")[0]));
    });
    proc.once("exit", () => reject(new Error(`the fake server ended: ${out}`)));
  });
  return { port: ports.http, stop: () => proc.stdin.end() };
}

const md5 = (data) => createHash("md5").update(data).digest("hex");

const textOf = (driver, id) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.innerText : null;`);

describe("self-update", () => {
  const boxes = [];
  const sessions = [];
  let server;
  let files;
  const installer = fs.readFileSync(path.join(FIXTURES, "installer/fake_installer.mjs"));

  before(async () => {
    const box = makeSandbox("halvane-e2e-files-");
    boxes.push(box);
    files = path.join(box.root, "files");
    fs.mkdirSync(files);
    fs.writeFileSync(path.join(files, "Halvane-setup"), installer);
    server = await startServer(files);
  });

  after(async () => {
    for (const s of sessions) await s.close();
    server?.stop();
    for (const b of boxes) b.cleanup();
  });

  // A sandbox whose version service offers 9.9.9 with the given digest.
  function offerBox(digest) {
    const box = makeSandbox("halvane-e2e-upd-");
    boxes.push(box);
    box.env.HALVANE_VERSION_SERVICE_URL = versionOfferUrl(server.port, {
      file: "Halvane-setup",
      size: installer.length,
      md5: digest,
    });
    box.env.HALVANE_VERSION_SERVICE_AES_KEY = TEST_KEY;
    box.record = path.join(box.root, "installer-argv.json");
    box.env.FAKE_INSTALLER_RECORD = box.record;
    return box;
  }

  async function open(box) {
    const session = await openSession(box);
    sessions.push(session);
    return session.driver;
  }

  it("finds the offer after start-up, downloads it and hands over to the installer", async () => {
    const box = offerBox(md5(installer).toUpperCase());
    const driver = await open(box);
    await waitFor("the update offer", () => textOf(driver, "update-prompt"), 30000);
    const prompt = await textOf(driver, "update-prompt");
    assert.match(prompt, /Discover new versions/);
    assert.match(prompt, /v1\.3\.6/);
    assert.match(prompt, /v9\.9\.9/);
    assert.match(prompt, /A clearer tray menu/);
    await saveScreenshot(driver, "update-dialog.png");

    await driver.findElement(By.xpath("//button[normalize-space()='UPGRADE NOW']")).click();
    await waitFor("the installer's record", () => fs.existsSync(box.record), 60000);
    const argv = JSON.parse(fs.readFileSync(box.record, "utf8"));
    assert.deepEqual(argv.slice(0, 3), ["/S", "/UPDATE", "/ARGS"]);
    assert.ok(argv.includes("--automation"), JSON.stringify(argv));
    const log = box.readLog();
    assert.match(log, /\[vinfo\] 请求: url=http:\/\/127\.0\.0\.1:\d+\/api\/vinfo/);
    assert.ok(!log.includes(TEST_KEY));
  });

  it("the settings page holds the preferences and checks for an update at once", async () => {
    const box = offerBox(md5(installer));
    box.env.HALVANE_VERSION_SERVICE_URL = box.env.HALVANE_VERSION_SERVICE_URL.replace(/answer=[^&]*/, "answer=%7B%22status%22%3A0%7D");
    const driver = await open(box);
    await driver.executeScript("window.location.hash = '#/settings'");
    const page = await waitFor("the settings page", () => textOf(driver, "settings-page"), 30000);
    assert.match(page, /Minimize to Tray on Close/);
    assert.match(page, /Auto update/);
    await waitFor("the loaded switches", () =>
      driver.executeScript("return [...document.querySelectorAll('[role=switch]')].every((b) => !b.disabled)"),
    );
    await saveScreenshot(driver, "settings.png");
    // The automatic check after start-up may still run: the button rests until it ends.
    await waitFor(
      "the up-to-date toast",
      () =>
        driver.executeScript(`
          if (document.body.innerText.includes('当前已是最新版本')) return true;
          const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Check for Updates');
          if (b && !b.disabled) b.click();
          return false;`),
      30000,
    );
  });

  it("lays the offer out in Japanese", async () => {
    const box = offerBox(md5(installer));
    // The installer's language (Japanese) is adopted at the first start.
    fs.writeFileSync(
      box.registryFile,
      JSON.stringify({ keys: { "SOFTWARE\\Quollen\\Halvane": { "Installer Language": { type: "REG_SZ", data: "1041" } } } }),
    );
    const driver = await open(box);
    const text = await waitFor("the update offer", () => textOf(driver, "update-prompt"), 30000);
    assert.match(text, /今すぐアップグレード/);
    await saveScreenshot(driver, "update-dialog-ja.png");
  });

  it("shows the error view when the digest does not match", async () => {
    const box = offerBox("0123456789abcdef0123456789abcdef");
    const driver = await open(box);
    await waitFor("the update offer", () => textOf(driver, "update-prompt"), 30000);
    await driver.findElement(By.xpath("//button[normalize-space()='UPGRADE NOW']")).click();
    const text = await waitFor("the error view", () => textOf(driver, "update-error"), 60000);
    assert.match(text, /upgrade failed/);
    assert.match(text, /MD5 校验失败/);
    assert.match(text, /期望: 0123456789abcdef0123456789abcdef/);
    await saveScreenshot(driver, "update-error.png");
    assert.equal(fs.existsSync(box.record), false);
  });
});
