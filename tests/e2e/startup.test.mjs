// End-to-end tests of the page's start-up: the real binary under a display,
// started by WebKitWebDriver with --automation and driven over WebDriver.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { bridgeText, makeSandbox, openSession, saveScreenshot, sleep, waitFor, reloadPage } from "./harness.mjs";

const text = (driver, css) =>
  driver.executeScript(`const el = document.querySelector(${JSON.stringify(css)}); return el ? el.textContent : null;`);

describe("page start-up", () => {
  let sandbox;
  let session;
  let driver;

  before(async () => {
    sandbox = makeSandbox("halvane-e2e-startup-");
    sandbox.env.HALVANE_SUPPORT_EMAIL = "support@quollen.test";
    session = await openSession(sandbox);
    driver = session.driver;
    await waitFor("the page", () => text(driver, "[data-testid=app-title]"));
  });

  after(async () => {
    await session?.close();
    sandbox?.cleanup();
  });

  it("boots in English under its content security policy and takes the settings of the back end", async () => {
    assert.equal(await text(driver, "[data-testid=app-title]"), "Korvex Deployment Assistant");
    const csp = await driver.executeScript(
      "return document.querySelector('meta[http-equiv=Content-Security-Policy]').getAttribute('content')",
    );
    assert.match(csp, /script-src 'self'/);
    assert.match(csp, /frame-src 'none'/);
    const settings = await bridgeText(driver, "window.__halvane.getPageSettings()");
    assert.equal(settings.value.SUPPORT_EMAIL, "support@quollen.test");
    assert.equal(settings.value.MAKER_MANIFEST_URL ?? null, null);
  });

  it("shows the four edit items in the current language on a field, and Paste inserts the clipboard's text", async () => {
    await driver.executeScript(
      "const i = document.createElement('input'); i.id = 'probe'; i.style.cssText = 'position:fixed;left:40px;top:300px;width:200px'; document.body.appendChild(i);",
    );
    assert.deepEqual(await bridgeText(driver, "window.__halvane.writeClipboardText('from the clipboard')"), { ok: true, value: null });
    const input = await driver.findElement(By.id("probe"));
    await driver.actions().contextClick(input).perform();
    const labels = await waitFor("the edit menu", async () => {
      const shown = await driver.executeScript(
        "const m = document.getElementById('edit-context-menu'); return m && m.style.display === 'block' ? [...m.children].map((c) => c.textContent + (c.classList.contains('disabled') ? ' (off)' : '')) : null;",
      );
      return shown;
    });
    assert.deepEqual(labels, ["Cut (off)", "Copy (off)", "Paste", "Select All"]);
    await saveScreenshot(driver, "edit-menu.png");
    await driver.findElement(By.css('#edit-context-menu [data-item="paste"]')).click();
    assert.equal(await waitFor("the pasted text", () => driver.executeScript("return document.getElementById('probe').value")), "from the clipboard");

    // No menu on a button, and the system's menu is suppressed there too.
    const prevented = await driver.executeScript(
      "const b = document.querySelector('button'); const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true }); b.dispatchEvent(e); return e.defaultPrevented;",
    );
    assert.equal(prevented, true);
    assert.equal(await driver.executeScript("return document.getElementById('edit-context-menu').style.display"), "none");
  });

  it("swallows F12 without --devtools", async () => {
    await driver.executeScript(
      "window.__f12 = null; window.addEventListener('keydown', (e) => { if (e.key === 'F12') window.__f12 = e.defaultPrevented; });",
    );
    await driver.actions().sendKeys("\uE03C").perform();
    assert.equal(await waitFor("the F12 key", () => driver.executeScript("return window.__f12")), true);
    assert.deepEqual(await bridgeText(driver, "window.__halvane.invoke('is_devtools_enabled')"), { ok: true, value: false });
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });

  it("gives #/popup a square transparent root without toasts", async () => {
    await reloadPage(driver, "window.location.hash = '#/popup'");
    await waitFor("the popup page", () =>
      driver.executeScript("return document.getElementById('root').classList.contains('popup-window') && !!document.querySelector('[data-testid=popup-empty]')"),
    );
    await sleep(300);
    const look = await driver.executeScript(
      "const s = getComputedStyle(document.getElementById('root')); return [s.borderTopLeftRadius, s.backgroundColor, s.marginTop, !!document.querySelector('section[aria-label^=Notifications]')];",
    );
    assert.deepEqual(look, ["0px", "rgba(0, 0, 0, 0)", "0px", false]);
    await reloadPage(driver, "window.location.hash = '#/'");
    await waitFor("the main page", () => text(driver, "[data-testid=app-title]"));
    assert.equal(await waitFor("the toast host", () => driver.executeScript("return !!document.querySelector('section[aria-label^=Notifications]')")), true);
  });
});
