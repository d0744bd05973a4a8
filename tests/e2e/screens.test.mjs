// Screenshots of every screen in every offered language, at the window's
// first size (908 x 688) and at its minimum (820 x 620):
// test-artifacts/screens/<language>-<width>/<screen>.png. First the screens of
// a machine without a deployment (with the wizard's network and failure
// dialogs, its download routes being closed ports, the update offer and a
// toast that comes and goes), then the dashboard's panels and the add-channel
// dialog once a fake Korvex is deployed and its gateway runs. Each screen is
// checked for texts cut by their boxes and for raw message keys.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { after, describe, it } from "node:test";
import {
  ARTIFACTS, deployFakeKorvex, freePort, makeSandbox, openSession, reloadPage, ROOT, saveScreenshot, sleep, versionOfferUrl, waitFor,
} from "./harness.mjs";

const LANGUAGES = ["en", "zh-Hant", "ja", "vi"];
const SIZES = [
  [908, 688],
  [820, 620],
];

const present = (driver, id) => driver.executeScript(`return !!document.querySelector('[data-testid="${id}"]')`);
const click = (driver, id) => driver.executeScript(`document.querySelector('[data-testid="${id}"]').click()`);
const go = (driver, route) => driver.executeScript(`window.location.hash = '#${route}'`);

// Texts cut by a box that hides its overflow, and texts that are message keys.
const FAULTS = `
  const faults = [];
  for (const el of document.querySelectorAll('#root *, body > div *')) {
    if (el.closest('[data-testid="hero"]') || el.closest('[data-sonner-toaster]')) continue;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden' || !el.textContent.trim()) continue;
    const clips = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
    if (clips && style.overflowX !== 'auto' && style.overflowX !== 'scroll' && el.scrollWidth > el.clientWidth + 1)
      faults.push('cut: ' + el.tagName + ' "' + el.textContent.trim().slice(0, 40) + '"');
  }
  const card = document.querySelector('[data-testid="showcase-card"]');
  const title = document.querySelector('[data-testid="hero"] h1');
  if (card && title) {
    const c = card.getBoundingClientRect();
    const h = title.getBoundingClientRect();
    if (c.left < h.right + 8 && c.top < h.bottom && h.top < c.bottom) faults.push('showcase card over the hero title');
  }
  const port = document.querySelector('[data-testid="gateway-port"]');
  if (port && port.getBoundingClientRect().width > 200) faults.push('port field ' + Math.round(port.getBoundingClientRect().width) + ' px wide');
  const raw = document.body.innerText.match(/\\b(common|titlebar|menu|home|deploy|dashboard|config|help|settings|customer_service|upgrade)\\.[a-z0-9_]+\\b/g);
  if (raw) faults.push('keys: ' + raw.join(' '));
  return faults;`;

// The fake version service (tests/fixtures/http) on 127.0.0.1: offers 9.9.9.
async function startVersionService() {
  const proc = spawn("node", [path.join(ROOT, "tests/fixtures/http/server.mjs")], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  const { http: port } = await new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(JSON.parse(out.split("\n")[0]));
    });
    proc.once("exit", () => reject(new Error(`the fake server ended: ${out}`)));
  });
  const url = versionOfferUrl(port, { file: "none", size: 1000, md5: "0123456789abcdef0123456789abcdef" });
  return { url, stop: () => proc.stdin.end() };
}

// The rows of an RGB(A) screenshot, 8 bits a sample, not interlaced.
function pngRows(file) {
  const png = fs.readFileSync(file);
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      assert.equal(body[8], 8, "8 bits a sample");
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels && body[12] === 0, "RGB or RGBA, not interlaced");
    } else if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = [];
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      const p = a + b - c;
      const pred = [0, a, b, (a + b) >> 1, Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c][filter];
      line[i] = (line[i] + pred) & 0xff;
    }
    rows.push(line);
    prev = line;
  }
  return rows;
}

describe("screens", () => {
  const sandboxes = [];
  const sessions = [];
  const stops = [];
  after(async () => {
    for (const s of sessions) await s.close();
    for (const stop of stops) stop();
    for (const s of sandboxes) s.cleanup();
  });

  it("every screen in every language at both sizes", { timeout: 1_500_000 }, async () => {
    const box = makeSandbox("halvane-e2e-screens-");
    sandboxes.push(box);
    const versions = await startVersionService();
    stops.push(versions.stop);
    // Nothing listens there: both download routes are down.
    const closed = `http://127.0.0.1:${await freePort()}`;
    const gatewayPort = await freePort();
    fs.mkdirSync(path.join(box.home, ".korvex"), { recursive: true });
    fs.writeFileSync(path.join(box.home, ".korvex/korvex.json"), JSON.stringify({ gateway: { port: gatewayPort } }));
    Object.assign(box.env, {
      HALVANE_SUPPORT_EMAIL: "customer.support.team@quollen-example.test",
      HALVANE_MAKER_WEBSITE_URL: "https://www.quollen.test",
      HALVANE_MAKER_FILE_SERVER: `${closed}/cdn`,
      HALVANE_MAKER_MANIFEST_URL: `${closed}/manifest.json`,
      HALVANE_NODE_DIST_ORIGIN: closed,
      HALVANE_VERSION_SERVICE_URL: versions.url,
      HALVANE_VERSION_SERVICE_AES_KEY: "HalvaneTestKey16",
      KORVEX_FAKE_GATEWAY_TTL_MS: "1500000",
      TERMINAL: "/bin/false",
    });
    const session = await openSession(box);
    sessions.push(session);
    const { driver } = session;
    await waitFor("the title bar", () => present(driver, "app-title"), 60000);
    // The check after start-up offers 9.9.9; skipped, later loads leave it be
    // and only the settings page's check shows it again.
    await waitFor("the update offer", () => present(driver, "update-prompt"), 30000);
    await click(driver, "update-skip-version");
    await waitFor("the offer to close", async () => !(await present(driver, "update-dialog")));
    const faults = [];
    const resize = async (width, height) => {
      await driver.manage().window().setRect({ width, height });
      await waitFor(`the ${width}x${height} window`, async () => {
        const [w, h] = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
        return w === width && h === height;
      });
    };
    const shooter = (lang, width) => {
      const dir = path.join(ARTIFACTS, "screens", `${lang}-${width}`);
      fs.mkdirSync(dir, { recursive: true });
      return async (name) => {
        await sleep(300);
        // A fault is a state that stays: one seen only while something moves
        // (the showcase card growing in as it enters) is gone at a later look.
        let found = await driver.executeScript(FAULTS);
        for (let look = 0; found.length > 0 && look < 20; look++) {
          await sleep(500);
          const again = await driver.executeScript(FAULTS);
          found = found.filter((f) => again.includes(f));
        }
        faults.push(...found.map((f) => `${lang} ${width} ${name}: ${f}`));
        return saveScreenshot(driver, path.relative(ARTIFACTS, path.join(dir, `${name}.png`)));
      };
    };

    for (const [width, height] of SIZES) {
      await resize(width, height);
      for (const lang of LANGUAGES) {
        await reloadPage(driver, `window.localStorage.setItem('korvex-language', '${lang}'); window.location.hash = '#/'`);
        const shot = shooter(lang, width);
        await waitFor("the home page", () => present(driver, "showcase-card"), 30000);
        await sleep(1200);
        await shot("home");
        await click(driver, "menu-button");
        await waitFor("the menu", () => present(driver, "main-menu"));
        await click(driver, "menu-language");
        await shot("menu");
        await click(driver, "menu-about");
        await waitFor("the about dialog", () => present(driver, "about-close"));
        await shot("about");
        await click(driver, "about-close");
        await click(driver, "titlebar-support");
        await waitFor("the customer-service dialog", () => present(driver, "customer-service-close"));
        const before = await shot("customer-service");
        // A toast comes and goes, and leaves none of its pixels behind.
        await click(driver, "cs-email-copy");
        await waitFor("the toast", () => driver.executeScript("return !!document.querySelector('[data-sonner-toast]')"));
        await shot("toast");
        await waitFor("the toast to go", () => driver.executeScript("return !document.querySelector('[data-sonner-toast]')"), 30000);
        const gone = await shot("toast-gone");
        // The bottom 40 rows where the toast stood (the window's rounded
        // corners left out: their edges blend with what lies under the window).
        const [a, b] = [pngRows(before), pngRows(gone)];
        const inner = (row) => row.subarray(Math.floor(row.length / 4), Math.ceil((row.length * 3) / 4));
        const changed = a.slice(-40).filter((row, i) => !inner(row).equals(inner(b[b.length - 40 + i]))).length;
        if (changed) faults.push(`${lang} ${width} toast-gone: ${changed} of the bottom 40 rows differ from before the toast`);
        await click(driver, "customer-service-close");
        for (const [route, id] of [
          ["/deploy", "deploy-start"],
          ["/help", "help-page"],
          ["/settings", "settings-page"],
          ["/config", "config-page"],
          ["/monitor", "monitor-page"],
        ]) {
          await go(driver, route);
          await waitFor(`the ${route} page`, () => present(driver, id), 30000);
          await shot(route.slice(1));
          if (route === "/settings") {
            await click(driver, "settings-check-update");
            await waitFor("the update offer", () => present(driver, "update-prompt"), 30000);
            await sleep(600);
            await shot("update");
            await click(driver, "update-skip");
            await waitFor("the offer to close", async () => !(await present(driver, "update-dialog")));
          }
        }
        // Both download routes down: the network dialog, then the failure dialog.
        await go(driver, "/deploy");
        await waitFor("the install folder and its free space", () => driver.executeScript(`
          const field = document.querySelector('[data-testid="deploy-install-path"]');
          const space = document.querySelector('[data-testid="deploy-disk-space"]');
          return !!field && field.value !== '' && !!space && /[1-9]/.test(space.textContent);`), 30000);
        await click(driver, "deploy-start");
        await waitFor("the network dialog", () => present(driver, "deploy-network"), 90000);
        await sleep(600);
        await shot("network-dialog");
        await click(driver, "deploy-network-close");
        await waitFor("the failure dialog", () => present(driver, "deploy-failure"), 30000);
        await sleep(600);
        await shot("failure-dialog");
        await click(driver, "deploy-failure-close");
        await waitFor("the failure dialog to close", async () => !(await present(driver, "deploy-failure")));
      }
    }

    // Deployed, with its gateway running: the dashboard's panels.
    const { tools, nodeBin } = deployFakeKorvex(box);
    const gateway = spawn(path.join(nodeBin, "node"), [path.join(tools, "korvex/package/korvex.mjs"), "gateway", "--allow-unconfigured"], {
      env: box.env,
      stdio: "ignore",
      detached: true,
    });
    gateway.unref();
    stops.push(() => {
      try {
        process.kill(gateway.pid, "SIGKILL");
      } catch {
        // already ended
      }
    });
    for (const [width, height] of SIZES) {
      await resize(width, height);
      for (const lang of LANGUAGES) {
        await reloadPage(driver, `window.localStorage.setItem('korvex-language', '${lang}'); window.location.hash = '#/dashboard'`);
        const shot = shooter(lang, width);
        await waitFor("the running gateway", async () => (await driver.executeScript(
          "const el = document.querySelector('[data-testid=gateway-status]'); return el && el.dataset.status")) === "running", 60000);
        for (const panel of ["home", "aimodel", "channels", "skills", "config", "help"]) {
          await click(driver, `nav-${panel}`);
          await waitFor(`the ${panel} panel`, () => present(driver, `panel-${panel}`));
          if (panel === "channels") await waitFor("the channel list", async () => !(await present(driver, "channels-loading")), 30000);
          await sleep(600);
          await shot(`dashboard-${panel}`);
          if (panel === "channels") {
            await click(driver, "channels-add");
            await waitFor("the add-channel dialog", () => present(driver, "add-channel"));
            await shot("add-channel");
            await click(driver, "choose-telegram");
            await waitFor("the channel's fields", () => present(driver, "channel-submit"));
            await shot("add-channel-form");
            await click(driver, "add-channel-close");
            await waitFor("the dialog to close", async () => !(await present(driver, "add-channel")));
          }
        }
      }
    }
    assert.deepEqual(faults, []);
  });
});
