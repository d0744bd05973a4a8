// End-to-end tests of the interface language: the real binary under a display,
// started by WebKitWebDriver with --automation and driven over WebDriver.
//
//   HALVANE_BIN=<path to halvane> node --test tests/e2e/
//
// Each case runs in its own sandbox (HOME, XDG folders, registry files);
// nothing leaves 127.0.0.1.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { makeSandbox as makeBaseSandbox, openSession, sleep, waitFor } from "./harness.mjs";

const REG_KEY = "SOFTWARE\\Quollen\\Halvane";
const REG_VALUE = "Installer Language";

// A sandbox that can read and preset the installer language.
function makeSandbox() {
  const box = makeBaseSandbox("halvane-e2e-lang-");
  return {
    ...box,
    installerLanguage() {
      if (!fs.existsSync(box.registryFile)) return undefined;
      const doc = JSON.parse(fs.readFileSync(box.registryFile, "utf8"));
      return doc.keys?.[REG_KEY]?.[REG_VALUE]?.data;
    },
    setInstallerLanguage(id) {
      fs.writeFileSync(box.registryFile, JSON.stringify({ keys: { [REG_KEY]: { [REG_VALUE]: { type: "REG_SZ", data: id } } } }));
    },
  };
}

// The menu's language entry: "menu.language" and the current language's label
// (the menu is opened for the look and closed again).
const readLanguageEntry = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const frame = () => new Promise((r) => setTimeout(r, 60));
    (async () => {
      const button = document.querySelector('[data-testid="menu-button"]');
      if (!button) return null;
      if (!document.querySelector('[data-testid="main-menu"]')) button.click();
      await frame();
      const entry = document.querySelector('[data-testid="menu-language"]');
      const text = entry ? [...entry.querySelectorAll('span')].map((s) => s.textContent).join(' ') : null;
      document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      await frame();
      return text;
    })().then(done, () => done(null));`);
const byTestId = (driver, id) => (id === "language-title" ? readLanguageEntry(driver) : null);
const languageTitle = (driver) => waitFor("the language choice", () => readLanguageEntry(driver), 45000);

// Picks a language from the menu's language list, waiting for the menu and
// the list to show after each click (a busy machine draws them late).
async function chooseLanguage(driver, code) {
  const shown = (css) => waitFor(css, async () => (await driver.findElements(By.css(css)))[0], 20000);
  await (await shown('[data-testid="menu-button"]')).click();
  await shown('[data-testid="main-menu"]');
  if ((await driver.findElements(By.css('[data-testid="language-list"]'))).length === 0)
    await (await shown('[data-testid="menu-language"]')).click();
  await (await shown(`button[data-lang="${code}"]`)).click();
}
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

    await chooseLanguage(first.driver, "ja");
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

    await chooseLanguage(second.driver, "vi");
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
