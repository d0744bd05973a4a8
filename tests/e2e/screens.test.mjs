// Screenshots of the screens of a machine without a deployment, in every
// offered language, at the window's first size (908 x 688) and at its minimum
// (820 x 620): test-artifacts/screens/<language>-<width>/<screen>.png. Each
// screen is checked for texts cut by their boxes and for raw message keys.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { ARTIFACTS, makeSandbox, openSession, reloadPage, saveScreenshot, sleep, waitFor } from "./harness.mjs";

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
  const raw = document.body.innerText.match(/\\b(common|titlebar|menu|home|deploy|dashboard|config|help|settings|customer_service|upgrade)\\.[a-z0-9_]+\\b/g);
  if (raw) faults.push('keys: ' + raw.join(' '));
  return faults;`;

describe("screens", () => {
  const sandboxes = [];
  const sessions = [];
  after(async () => {
    for (const s of sessions) await s.close();
    for (const s of sandboxes) s.cleanup();
  });

  it("every screen in every language at both sizes", { timeout: 900_000 }, async () => {
    const box = makeSandbox("halvane-e2e-screens-");
    box.env.HALVANE_SUPPORT_EMAIL = "customer.support.team@quollen-example.test";
    box.env.HALVANE_MAKER_WEBSITE_URL = "https://www.quollen.test";
    sandboxes.push(box);
    const session = await openSession(box);
    sessions.push(session);
    const { driver } = session;
    await waitFor("the title bar", () => present(driver, "app-title"), 60000);
    const faults = [];
    for (const [width, height] of SIZES) {
      await driver.manage().window().setRect({ width, height });
      await waitFor(`the ${width}x${height} window`, async () => {
        const [w, h] = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
        return w === width && h === height;
      });
      for (const lang of LANGUAGES) {
        await reloadPage(driver, `window.localStorage.setItem('korvex-language', '${lang}'); window.location.hash = '#/'`);
        const dir = path.join(ARTIFACTS, "screens", `${lang}-${width}`);
        fs.mkdirSync(dir, { recursive: true });
        const shot = async (name) => {
          await sleep(300);
          faults.push(...(await driver.executeScript(FAULTS)).map((f) => `${lang} ${width} ${name}: ${f}`));
          await saveScreenshot(driver, path.relative(ARTIFACTS, path.join(dir, `${name}.png`)));
        };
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
        await shot("customer-service");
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
        }
      }
    }
    assert.deepEqual(faults, []);
  });
});
