// End-to-end tests of the main layout, its menu and dialogs, the home page and
// the help page: the real binary under a display, driven over WebDriver.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { bridgeText, makeSandbox, openSession, saveScreenshot, sleep, startFakeDesktop, startSessionBus, waitFor, reloadPage } from "./harness.mjs";

const WEBSITE = "https://www.quollen.test";
const REG_KEY = "SOFTWARE\\Quollen\\Halvane";

// A sandbox with the maker's settings, a stand-in xdg-open that logs what it
// is asked to open, and helpers for the files the program reads.
function sandboxFor(name, { deployed = false, closeToTray, language } = {}) {
  const box = makeSandbox(`halvane-e2e-${name}-`);
  const bin = path.join(box.root, "bin");
  const opened = path.join(box.root, "opened.log");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  box.env.PATH = `${bin}:${box.env.PATH}`;
  box.env.HALVANE_MAKER_WEBSITE_URL = WEBSITE;
  box.env.HALVANE_SUPPORT_EMAIL = "support@quollen.test";
  if (deployed) {
    const pkg = path.join(box.home, "vnqkorvex/tools/korvex/package");
    fs.mkdirSync(pkg, { recursive: true });
    fs.writeFileSync(path.join(pkg, "korvex.mjs"), "// deployed\n");
  }
  if (closeToTray !== undefined) {
    fs.mkdirSync(path.join(box.home, ".korvex"), { recursive: true });
    fs.writeFileSync(path.join(box.home, ".korvex/app_settings.json"), JSON.stringify({ close_to_tray: closeToTray, news_push_enabled: true }));
  }
  box.opened = () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").trim().split("\n") : []);
  box.installerLanguage = () => {
    if (!fs.existsSync(box.registryFile)) return undefined;
    return JSON.parse(fs.readFileSync(box.registryFile, "utf8")).keys?.[REG_KEY]?.["Installer Language"]?.data;
  };
  box.language = language;
  return box;
}

const byTestId = (driver, id) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.textContent : null;`);
const click = (driver, id) => driver.findElement(By.css(`[data-testid="${id}"]`)).click();
const hash = (driver) => driver.executeScript("return window.location.hash");
const isVisible = async (driver) => (await bridgeText(driver, "window.__halvane.appWindow.isVisible()")).value;

describe("main layout", () => {
  const sandboxes = [];
  const sessions = [];
  const desktops = [];
  const open = async (box) => {
    sandboxes.push(box);
    const session = await openSession(box);
    sessions.push(session);
    await waitFor("the title bar", () => byTestId(session.driver, "version"), 60000);
    if (box.language) {
      await reloadPage(session.driver, `window.localStorage.setItem('korvex-language', '${box.language}')`);
      await waitFor("the title bar", () => byTestId(session.driver, "version"), 60000);
    }
    return session;
  };

  after(async () => {
    for (const s of sessions) await s.close();
    for (const d of desktops.reverse()) await d.stop();
    for (const s of sandboxes) s.cleanup();
  });

  it("opens a deployed machine on the dashboard", async () => {
    const { driver } = await open(sandboxFor("deployed", { deployed: true }));
    assert.equal(await waitFor("the dashboard", async () => (await hash(driver)) === "#/dashboard" && "ok"), "ok");
  });

  it("shows the home page, runs no command on the way to the wizard, and works its menu, dialogs and language", async () => {
    const box = sandboxFor("home");
    const { driver } = await open(box);
    assert.equal(await byTestId(driver, "app-title"), "Korvex Deployment Assistant");
    assert.equal(await byTestId(driver, "version"), "v1.3.6");
    await waitFor("the showcase card", () => byTestId(driver, "showcase-card"));
    await sleep(1200);
    await saveScreenshot(driver, "home.png");

    // Menu entries.
    await click(driver, "menu-button");
    await click(driver, "menu-language");
    await sleep(300);
    await saveScreenshot(driver, "menu.png");
    await driver.findElement(By.css('button[data-lang="ja"]')).click();
    assert.equal(await driver.executeScript("return window.localStorage.getItem('korvex-language')"), "ja");
    assert.equal(await waitFor("the installer language", () => box.installerLanguage()), "1041");
    assert.equal(await byTestId(driver, "deploy-button"), "クリックしてデプロイを開始");
    await saveScreenshot(driver, "home-ja.png");

    await click(driver, "menu-button");
    await click(driver, "menu-tutorial");
    await click(driver, "menu-button");
    await click(driver, "menu-website");
    assert.deepEqual(
      await waitFor("two opened pages", () => box.opened().length === 2 && box.opened()),
      [`${WEBSITE}/korvex/guide.html?lang=ja`, `${WEBSITE}/korvex?lang=ja`],
    );

    await click(driver, "menu-button");
    await driver.findElement(By.css('button[data-lang]')).catch(() => null);
    await click(driver, "menu-language");
    await driver.findElement(By.css('button[data-lang="en"]')).click();

    await click(driver, "menu-button");
    await click(driver, "menu-about");
    assert.equal(await waitFor("the version pill", async () => (await byTestId(driver, "about-version")) === "v1.3.6" && "v1.3.6"), "v1.3.6");
    await sleep(300);
    await saveScreenshot(driver, "about.png");
    await click(driver, "about-close");

    await click(driver, "titlebar-support");
    assert.equal(
      await waitFor("the support address", async () => (await byTestId(driver, "cs-email-address")) === "support@quollen.test" && "support@quollen.test"),
      "support@quollen.test",
    );
    await click(driver, "cs-email-copy");
    assert.match(await waitFor("Copied", async () => ((await byTestId(driver, "cs-email-copy")) ?? "").includes("Copied") && "Copied"), /Copied/);
    assert.deepEqual(await bridgeText(driver, "window.__halvane.readClipboardText()"), { ok: true, value: "support@quollen.test" });
    await sleep(300);
    await saveScreenshot(driver, "customer-service.png");
    await click(driver, "customer-service-close");

    // Home -> wizard: no command on the way.
    await driver.executeScript(`
      const h = window.webkit.messageHandlers.halvane;
      const post = h.postMessage.bind(h);
      window.__calls = [];
      h.postMessage = (m) => { window.__calls.push([m.call, window.location.hash]); return post(m); };`);
    await click(driver, "deploy-button");
    assert.equal(await waitFor("the wizard", async () => (await hash(driver)) === "#/deploy" && "ok"), "ok");
    await sleep(300);
    // Calls made before the wizard took over, other than the measurement's own.
    const MEASUREMENT = /^(send_beaconry|send_ga4_event|analytics_store_|get_cached_nivid|generate_nivid|get_union_id_cmd)/;
    const calls = await driver.executeScript("return window.__calls");
    assert.deepEqual(calls.filter(([c, at]) => at !== "#/deploy" && !c.includes(".") && !MEASUREMENT.test(c)), []);
  });

  // Every text of the home screen, in every language, fits where it stands:
  // each showcase entry on the card (at most two lines, the card clear of the
  // hero's title), each slogan in its box, and nothing else clipped.
  it("fits the home screen's texts in every language", async () => {
    const { driver } = await open(sandboxFor("home-fit"));
    const locales = path.join(import.meta.dirname, "../../ui/src/locales");
    for (const language of ["en", "zh-Hans", "zh-Hant", "ja", "vi"]) {
      const catalogue = JSON.parse(fs.readFileSync(path.join(locales, `${language}.json`), "utf8"));
      if (language !== "en") {
        await reloadPage(driver, `window.localStorage.setItem('korvex-language', '${language}')`);
      }
      await waitFor(
        "the showcase card",
        () => driver.executeScript(`return !!document.querySelector('[data-testid="hero"] [data-testid="showcase-title"]')`),
        60000,
      );
      const faults = await driver.executeScript(
        `const [titles, slogans] = arguments;
         const faults = [];
         const card = document.querySelector('[data-testid="showcase-card"]');
         const heroText = document.querySelector('[data-testid="hero"] h1').parentElement;
         const heroRight = heroText.offsetLeft + heroText.offsetWidth;
         for (const text of titles) {
           const copy = card.cloneNode(true);
           copy.removeAttribute('data-testid');
           copy.style.visibility = 'hidden';
           const title = copy.querySelector('[data-testid="showcase-title"]');
           title.textContent = text;
           card.parentElement.appendChild(copy);
           const lines = title.offsetHeight / parseFloat(getComputedStyle(title).lineHeight);
           if (lines > 2.1 || title.scrollWidth > title.clientWidth + 1) faults.push('showcase title: ' + text);
           if (copy.offsetLeft < heroRight + 8) faults.push('showcase card over the hero title: ' + text);
           copy.remove();
         }
         const slogan = document.querySelector('[data-testid="slogan"]');
         for (const text of slogans) {
           const copy = slogan.cloneNode(true);
           copy.removeAttribute('data-testid');
           copy.textContent = text;
           copy.style.visibility = 'hidden';
           copy.style.position = 'absolute';
           copy.style.width = slogan.offsetWidth + 'px';
           slogan.parentElement.appendChild(copy);
           if (copy.offsetHeight > slogan.parentElement.clientHeight) faults.push('slogan: ' + text);
           copy.remove();
         }
         for (const el of document.querySelectorAll('[data-testid="home-page"] *')) {
           // The hero clips its orbits on purpose; the slogans are checked above.
           if (el.closest('[data-testid="hero"]')) continue;
           const style = getComputedStyle(el);
           const clips = style.overflow !== 'visible' || style.textOverflow === 'ellipsis';
           if (clips && (el.scrollWidth > el.clientWidth + 1 || (style.overflowY !== 'auto' && el.scrollHeight > el.clientHeight + 1)))
             faults.push('clipped: ' + el.tagName + ' ' + el.className);
         }
         const button = document.querySelector('[data-testid="deploy-button"]');
         if (button.offsetWidth > button.parentElement.clientWidth) faults.push('deploy button wider than the page');
         return faults;`,
        Object.values(catalogue.feature_showcase),
        Object.entries(catalogue.home).filter(([k]) => k.startsWith("slogan_")).map(([, v]) => v),
      );
      await saveScreenshot(driver, `home-fit-${language}.png`);
      assert.deepEqual(faults, [], language);
    }
  });

  it("opens the help page's tutorial in the stored language", async () => {
    const box = sandboxFor("help", { language: "ja" });
    const { driver } = await open(box);
    await driver.executeScript("window.location.hash = '#/help'");
    await waitFor("the help page", () => byTestId(driver, "help-page"));
    await saveScreenshot(driver, "help-ja.png");
    await click(driver, "help-tutorial");
    assert.deepEqual(await waitFor("the opened tutorial", () => box.opened().length === 1 && box.opened()), [`${WEBSITE}/korvex/guide.html?lang=ja`]);
  });

  it("hides on close with close_to_tray on", async () => {
    // A desktop with a tray (a private session bus with a status-notifier host).
    // Both end after the sessions (the shell ends with its session bus).
    const box = sandboxFor("tray", { closeToTray: true });
    desktops.push(await startSessionBus(box));
    desktops.push(await startFakeDesktop("tray-host", box));
    const { driver } = await open(box);
    await waitFor("the tray host", () => box.readLog().includes("[tray] status-notifier host present"));
    await click(driver, "window-close");
    await waitFor("the window to hide", async () => (await isVisible(driver)) === false);
    await sleep(500);
    assert.equal(await isVisible(driver), false);
  });

  it("ends the program within 3.5 s on close with close_to_tray off, with the popup window open", async () => {
    const box = sandboxFor("exit", { closeToTray: false });
    const { driver } = await open(box);
    const created = await bridgeText(driver, "window.__halvane.createWebviewWindow('popup-window', { url: 'index.html#/popup', width: 300, height: 200 })");
    assert.deepEqual(created, { ok: true, value: null });
    await sleep(500);
    const start = Date.now();
    await driver.executeScript("document.querySelector('[data-testid=window-close]').click()");
    await waitFor("the program to end", () => box.readLog().includes("event loop ended, exit code 0"), 3500);
    assert.ok(Date.now() - start <= 3500);
  });
});
