// The bridge under hostile use from the app page: a frame inside the page
// (a sandboxed one, whose origin is "null", or any other) has no way to the
// shell and the page's policy loads no frames at all; a call whose arguments
// cannot be sent is answered at once; a log line of megabytes is refused.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { bridgeCall, bridgeText, openDesktopSession, waitFor } from "./harness.mjs";

describe("bridge hardening", () => {
  let desk;
  let driver;

  before(async () => {
    desk = await openDesktopSession({ prefix: "halvane-e2e-bridge-" });
    ({ driver } = desk);
  });

  after(async () => {
    await desk?.close();
  });

  it("gives a frame inside the app page no handler to post to", async () => {
    for (const sandbox of ["allow-scripts", "allow-scripts allow-same-origin", null]) {
      await driver.executeScript(
        `const f = document.createElement('iframe');
         f.id = 'probe-frame';
         if (arguments[0] !== null) f.setAttribute('sandbox', arguments[0]);
         f.srcdoc = '<p id=inside>inside</p>';
         document.body.appendChild(f);`,
        sandbox,
      );
      const frame = await waitFor("the frame", () => driver.findElement(By.id("probe-frame")));
      await driver.switchTo().frame(frame);
      await waitFor("the frame's document", () => driver.executeScript("return document.readyState === 'complete'"));
      const reach = await driver.executeScript("return typeof window.webkit?.messageHandlers?.halvane");
      await driver.switchTo().defaultContent();
      await driver.executeScript("document.getElementById('probe-frame').remove()");
      assert.equal(reach, "undefined", `frame (sandbox=${sandbox}) holds the bridge`);
    }
    // The page itself still reaches the shell.
    assert.deepEqual(await bridgeCall(driver, "window.__halvane.invoke('greet', { name: 'x' })"), {
      ok: true,
      value: "Hello, x! Welcome to Korvex!",
    });
  });

  it("answers every call, also one whose arguments cannot be sent", async () => {
    const answers = await bridgeText(
      driver,
      `(async () => {
         let deep = {};
         const top = deep;
         for (let i = 0; i < 100000; i++) { deep.a = {}; deep = deep.a; }
         const calls = [{ callback: () => 1 }, { top }, { name: 'x' }];
         return Promise.all(calls.map((args) => window.__halvane.invoke('greet', args).then(
           (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))));
       })()`,
    );
    assert.equal(answers.ok, true);
    const [fn, deep, plain] = answers.value;
    assert.equal(fn.ok, false);
    assert.match(fn.error, /^the arguments of greet cannot be sent: /);
    assert.equal(deep.ok, false);
    assert.match(deep.error, /^the arguments of greet cannot be sent: /);
    assert.deepEqual(plain, { ok: true, value: "Hello, x! Welcome to Korvex!" });
  });

  it("refuses a page log line that no one could mean", async () => {
    const r = await bridgeText(driver, "window.__halvane.invoke('log.log', { level: 3, message: 'x'.repeat(1 << 20) })");
    assert.deepEqual(r, { ok: false, error: "invalid args `message` for command `log.log`: longer than 65536 bytes" });
    assert.deepEqual(await bridgeText(driver, "window.__halvane.invoke('log.log', { level: 3, message: 'fine' })"), {
      ok: true,
      value: null,
    });
  });

  it("loads no frame from any address", async () => {
    const policy = await driver.executeScript(
      "return document.querySelector('meta[http-equiv=Content-Security-Policy]').getAttribute('content')",
    );
    assert.match(policy, /frame-src 'none'/);
    assert.match(policy, /child-src 'none'/);
  });
});
