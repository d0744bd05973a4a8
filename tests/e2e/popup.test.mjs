// End-to-end test of the promotional popup: the real binary reads the remote
// configuration from the fake server, opens the popup in its own window, and a
// click on its picture navigates the main window.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeSandbox, openSession, ROOT, saveScreenshot, sleep, waitFor } from "./harness.mjs";

async function startServer(root) {
  const script = path.join(ROOT, "tests/fixtures/http/server.mjs");
  const proc = spawn("node", [script, "--root", root], { stdio: ["pipe", "pipe", "inherit"] });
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

describe("popup", () => {
  let server;
  let box;
  let session;

  before(async () => {
    box = makeSandbox("halvane-e2e-popup-");
    const files = path.join(box.root, "files");
    fs.mkdirSync(files);
    fs.copyFileSync(path.join(ROOT, "ui/public/logo-192.png"), path.join(files, "campaign.png"));
    server = await startServer(files);
  });

  after(async () => {
    await session?.close();
    server?.stop();
    box?.cleanup();
  });

  it("opens from the remote configuration in its own window and its route click navigates the main window", async () => {
    const doc = {
      popup: {
        image_url: `http://127.0.0.1:${server.port}/file/campaign.png`,
        click_action: { type: "app_route", target: "/settings" },
        size: { width: 320, height: 240 },
        close_behavior: { type: "dismiss_days", dismiss_days: 3 },
        rules: { strategy: "every_launch", delay_seconds: 1 },
      },
    };
    box.env.HALVANE_REMOTE_CONFIG_URL = `http://127.0.0.1:${server.port}/text?body=${encodeURIComponent(JSON.stringify(doc))}`;
    session = await openSession(box);
    const { driver } = session;
    const main = await driver.getWindowHandle();
    const popupHandle = await waitFor(
      "the popup window",
      async () => (await driver.getAllWindowHandles()).find((h) => h !== main),
      30000,
    );
    await driver.switchTo().window(popupHandle);
    assert.match(await driver.executeScript("return window.location.hash"), /^#\/popup\?config=/);
    await waitFor("the loaded picture", () =>
      driver.executeScript("const i = document.querySelector('[data-testid=popup-image]'); return !!i && i.complete && i.naturalWidth > 0"),
    );
    await sleep(500);
    await saveScreenshot(driver, "popup.png");
    await driver.executeScript("document.querySelector('[data-testid=popup-close]').click()");
    const items = await waitFor("the close menu", () =>
      driver.executeScript("return [...document.querySelectorAll('[role=menuitem]')].map((b) => b.textContent)"),
    );
    assert.deepEqual(items, ["关闭", "3天内不再提醒"]);
    await saveScreenshot(driver, "popup-menu.png");
    // The click closes this window: it runs after the script has answered,
    // so that the answer does not race the window's end.
    await driver.executeScript("setTimeout(() => document.querySelector('[data-testid=popup-image]').click(), 0)");

    await driver.switchTo().window(main);
    await waitFor("the settings page in the main window", () =>
      driver.executeScript("return window.location.hash === '#/settings' && !!document.querySelector('[data-testid=settings-page]')"),
    );
    await waitFor("the popup window to close", async () => (await driver.getAllWindowHandles()).length === 1);
    const history = JSON.parse(await driver.executeScript("return window.localStorage.getItem('korvex-popup-history')"));
    assert.equal(history.count, 1);
  });
});
