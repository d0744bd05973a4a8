// End-to-end test of the channels panel driven as a user drives it: the real
// binary under a display, the fake Korvex tool deployed in the sandbox and the
// stand-in terminal for the log-in. Screenshots of the panel and its dialogs
// in every language the edition offers go to test-artifacts/.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import {
  click,
  openDashboard,
  openSession,
  present,
  saveScreenshot,
  saveScreenshotWithoutToasts as screenShot,
  textOf,
  waitForToast,
  toolSandbox,
  waitFor,
  reloadPage,
} from "./harness.mjs";

const LANGUAGES = ["en", "zh-Hant", "ja", "vi"];
const TOKEN = "8123456:AAH-e2e-secret";
// A log line of a hostile chat message: it must show as text and run nothing.
const HOSTILE = `2026-01-05T09:03:00Z [telegram] message: <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><b>bold</b>`;

const $ = (driver, css) => driver.findElement(By.css(css));

async function setLanguage(driver, lang) {
  await reloadPage(driver, `window.localStorage.setItem('korvex-language', '${lang}'); window.location.hash = '#/dashboard'`);
  await waitFor("the page after reload", () => present(driver, "nav-channels"));
}

async function openChannels(driver) {
  await click(driver, "nav-channels");
  await waitFor("the channel list", async () => !(await present(driver, "channels-loading")) && (await present(driver, "channels-page")), 20000);
}

describe("channels panel", () => {
  let box;
  let session;
  let driver;

  before(async () => {
    // The deployed tool, a scenario it plays, and a terminal that runs the log-in it is given.
    box = toolSandbox("halvane-e2e-chpage-", { scenario: true, runTerminal: true });
    box.setScenario({ state: { logs: { telegram: ["2026-01-05T09:00:01Z [telegram] connected", HOSTILE] } } });
    session = await openSession(box);
    driver = session.driver;
    await openDashboard(driver, "nav-channels");
  });

  after(async () => {
    await session?.close();
    box?.cleanup();
  });

  it("adds a token channel, opens the log-in terminal, shows a hostile log as text and removes", { timeout: 180000 }, async () => {
    await openChannels(driver);
    assert.equal(await present(driver, "channels-list"), false);
    await screenShot(driver, "channels-empty.png");

    // A Telegram channel through the dialog; a failure the tool reports with
    // the token in it reaches the toast masked, and the values stay.
    box.setScenario({
      state: { logs: { telegram: ["2026-01-05T09:00:01Z [telegram] connected", HOSTILE] } },
      "channels add": { stderr: `error: token ${TOKEN} was refused\n`, exit: 1 },
    });
    await click(driver, "channels-add");
    await click(driver, "choose-telegram");
    await $(driver, '[data-testid="field-token"]').sendKeys(TOKEN);
    assert.equal(await $(driver, '[data-testid="field-token"]').getAttribute("type"), "password");
    await click(driver, "channel-submit");
    const failure = await waitForToast(driver, /Failed to add/);
    assert.equal(failure.includes("e2e-secret"), false, failure);
    assert.match(failure, /\*\*\*/);
    assert.equal(await $(driver, '[data-testid="field-token"]').getAttribute("value"), TOKEN);

    box.setScenario({ state: { logs: { telegram: ["2026-01-05T09:00:01Z [telegram] connected", HOSTILE] } } });
    await waitFor("the add button", async () => (await $(driver, '[data-testid="channel-submit"]').getAttribute("disabled")) === null);
    await click(driver, "channel-submit");
    await waitFor("the dialog to close", async () => !(await present(driver, "add-channel")), 20000);
    assert.deepEqual(box.argvs().filter((a) => a[0] === "channels" && a[1] === "add").at(-1), [
      "channels", "add", "--channel", "telegram", "--token", TOKEN,
    ]);
    await waitFor("the telegram card", () => present(driver, "channel-card-telegram"), 20000);
    await waitForToast(driver, /Successfully added Telegram/, { whileShown: () => saveScreenshot(driver, "channels-added-toast.png", 0) });

    // WhatsApp: plug-in, configuration, then the log-in in the terminal, after
    // which the channel shows up.
    await click(driver, "channels-add");
    await click(driver, "choose-whatsapp");
    await $(driver, '[data-testid="field-allowFrom"]').sendKeys(" +15551234567 , , +8613800138000");
    await click(driver, "channel-submit");
    await waitFor("the terminal", () => fs.existsSync(box.terminalLog), 30000);
    const terminal = JSON.parse(fs.readFileSync(box.terminalLog, "utf8"));
    assert.equal(terminal.args.at(-1), "korvex channels login --channel whatsapp");
    assert.equal(terminal.status, 0, terminal.stderr);
    assert.match(terminal.stdout, /Logged in/);
    const stored = JSON.parse(fs.readFileSync(path.join(box.home, ".korvex/korvex.json"), "utf8"));
    assert.deepEqual(stored.channels.whatsapp, { dmPolicy: "pairing", allowFrom: ["+15551234567", "+8613800138000"] });
    const tool = box.argvs().map((a) => a.slice(0, 2).join(" "));
    assert.ok(tool.includes("plugins install") && tool.includes("plugins enable"), tool.join(", "));
    await waitFor("the whatsapp card", () => present(driver, "channel-card-whatsapp"), 20000);

    // The hostile log line shows literally and runs nothing.
    await click(driver, "channel-logs-telegram");
    await waitFor("the log", async () => ((await textOf(driver, "channel-logs-text")) ?? "").includes("[telegram] message"));
    assert.ok((await textOf(driver, "channel-logs-text")).includes(HOSTILE.split(" [telegram] ")[1]));
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=\"channel-logs-text\"] *').length"), 0);
    assert.equal(await driver.executeScript("return window.__pwned ?? null"), null);
    await screenShot(driver, "channels-logs-hostile.png");
    await click(driver, "channel-logs-close");
    await waitFor("the log dialog to close", async () => !(await present(driver, "channel-logs")));

    // Removing.
    await click(driver, "channel-remove-telegram");
    await waitFor("the card to go", async () => !(await present(driver, "channel-card-telegram")), 20000);
    assert.deepEqual(box.argvs("channels").at(-1), ["channels", "remove", "--channel", "telegram", "--delete"]);
    await waitForToast(driver, /Removed telegram/);

    // The token stayed out of the log file and the web storage.
    assert.equal(box.readLog().includes("e2e-secret"), false);
    assert.equal((await driver.executeScript("return JSON.stringify({ ...window.localStorage })")).includes("e2e-secret"), false);

    // Back to two channels for the pictures.
    await click(driver, "channels-add");
    await click(driver, "choose-telegram");
    await $(driver, '[data-testid="field-token"]').sendKeys(TOKEN);
    await click(driver, "channel-submit");
    await waitFor("the telegram card", () => present(driver, "channel-card-telegram"), 20000);
  });

  it("the panel and its dialogs in every language", { timeout: 240000 }, async () => {
    for (const lang of LANGUAGES) {
      await setLanguage(driver, lang);
      await openChannels(driver);
      await waitFor("both cards", async () => (await present(driver, "channel-card-telegram")) && (await present(driver, "channel-card-whatsapp")));
      await screenShot(driver, `channels-${lang}.png`);

      await click(driver, "channels-add");
      await waitFor("the dialog", () => present(driver, "add-channel"));
      await screenShot(driver, `channels-add-${lang}.png`);
      await click(driver, "choose-slack");
      await $(driver, '[data-testid="field-botToken"]').sendKeys("xoxb-1");
      await screenShot(driver, `channels-add-slack-${lang}.png`);
      await click(driver, "add-channel-back");
      await click(driver, "choose-whatsapp");
      await screenShot(driver, `channels-add-whatsapp-${lang}.png`);
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor("the dialog to close", async () => !(await present(driver, "add-channel")));

      await click(driver, "channel-logs-telegram");
      await waitFor("the log", async () => ((await textOf(driver, "channel-logs-text")) ?? "").includes("[telegram]"));
      await screenShot(driver, `channels-logs-${lang}.png`);
      await click(driver, "channel-logs-close");
      await waitFor("the log dialog to close", async () => !(await present(driver, "channel-logs")));
    }
  });
});
