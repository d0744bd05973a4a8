// End-to-end tests of the desktop shell: the real binary under a display,
// started by WebKitWebDriver with --automation and driven over WebDriver.
//
//   HALVANE_BIN=<path to halvane> node --test tests/e2e/
//
// Every session runs in its own sandbox (HOME, XDG folders, runtime folder);
// nothing leaves 127.0.0.1.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { ARTIFACTS, bridgeCall, bridgeText, openDesktopSession, secondLaunch, sleep, waitFor } from "./harness.mjs";

// The page is there once the title bar shows the version.
async function versionShown(driver) {
  await waitFor("the title bar's version", async () => {
    const text = await driver.executeScript(
      "const el = document.querySelector('[data-testid=version]'); return el ? el.textContent : '';",
    );
    return text.length > 0 ? text : false;
  });
}

const isVisible = async (driver) => (await bridgeCall(driver, "window.__halvane.appWindow.isVisible()")).value;

describe("shell", () => {
  let desk;
  let sandbox;
  let session;
  let driver;
  let chatServer;
  let chatUrl;
  let gitStarted;
  let gitRelease;

  before(async () => {
    chatServer = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>gateway chat</title><p id=chat>chat</p>");
    });
    await new Promise((r) => chatServer.listen(0, "127.0.0.1", r));
    chatUrl = `http://127.0.0.1:${chatServer.address().port}/`;
    // A desktop with a tray: closing the main window hides it there.
    desk = await openDesktopSession({
      desktop: ["tray-host"],
      ready: versionShown,
      prepare: (box) => {
        // A git that hangs until the test lets it go, found first on PATH:
        // check_dependency runs `git --version`.
        const bin = path.join(box.root, "slow-bin");
        fs.mkdirSync(bin);
        gitStarted = path.join(box.root, "git-started");
        gitRelease = path.join(box.root, "git-release");
        fs.writeFileSync(
          path.join(bin, "git"),
          `#!/bin/sh\n: > '${gitStarted}'\nwhile [ ! -e '${gitRelease}' ]; do sleep 0.05; done\necho 'git version 2.39.5'\n`,
          { mode: 0o755 },
        );
        box.env.PATH = `${bin}:${box.env.PATH}`;
      },
    });
    ({ sandbox, session, driver } = desk);
  });

  after(async () => {
    await desk?.close();
    chatServer?.close();
  });

  it("serves the page from the embedded assets and answers commands", async () => {
    assert.match(await driver.getCurrentUrl(), /^halvane:\/\/localhost\//);
    const greeting = await bridgeCall(driver, "window.__halvane.invoke('greet', { name: 'Halvane' })");
    assert.deepEqual(greeting, { ok: true, value: "Hello, Halvane! Welcome to Korvex!" });
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=version]').textContent"), "v1.3.6");

    const notFound = await bridgeCall(driver, "window.__halvane.invoke('nope')");
    assert.deepEqual(notFound, { ok: false, error: "Command nope not found", type: "string" });
    const badArgs = await bridgeCall(driver, "window.__halvane.invoke('greet', {})");
    assert.deepEqual(badArgs, {
      ok: false,
      error: "invalid args `name` for command `greet`: command greet missing required key name",
      type: "string",
    });
  });

  it("keeps the member order of replies and events", async () => {
    const keys = await bridgeCall(driver, "window.__halvane.invoke('detect_platform').then((r) => Object.keys(r))");
    assert.deepEqual(keys, { ok: true, value: ["os", "arch", "os_version", "distribution"] });
    const relayed = await bridgeCall(
      driver,
      `new Promise((resolve) => {
         window.__halvane.listen('order-check', (p) => resolve(Object.keys(p)))
           .then(() => window.__halvane.emit('order-check', { zeta: 1, alpha: 2, mid: 3 }));
       })`,
    );
    assert.deepEqual(relayed, { ok: true, value: ["zeta", "alpha", "mid"] });
  });

  it("answers window operations and the quick sync commands while a probe hangs, each in order", async () => {
    await bridgeCall(
      driver,
      `(() => {
         window.__order = [];
         window.__probe = window.__halvane.invoke('check_dependency', { name: 'git' })
           .then((r) => window.__order.push('probe:' + r.version));
         return true;
       })()`,
    );
    await waitFor("the probe's git to run", () => fs.existsSync(gitStarted));
    // What the window's own controls use: the close button's settings read,
    // the update's cancel; then another sync command and a window operation.
    const quick = await bridgeCall(
      driver,
      `(async () => {
         const settings = window.__halvane.invoke('get_app_settings').then(() => window.__order.push('settings'));
         const cancel = window.__halvane.invoke('cancel_download').then(() => window.__order.push('cancel'));
         const next = window.__halvane.invoke('compare_versions', { a: '1.0.0', b: '2.0.0' }).then(() => window.__order.push('next sync'));
         await Promise.all([settings, cancel, next]);
         await window.__halvane.appWindow.isVisible();
         window.__order.push('window');
         return [...window.__order];
       })()`,
    );
    assert.deepEqual(quick, { ok: true, value: ["settings", "cancel", "next sync", "window"] });
    fs.writeFileSync(gitRelease, "");
    const all = await bridgeCall(driver, "window.__probe.then(() => window.__order)");
    assert.deepEqual(all, { ok: true, value: ["settings", "cancel", "next sync", "window", "probe:2.39.5"] });
  });

  it("answers every unknown path with the page document and typed assets", async () => {
    const probe = await bridgeCall(
      driver,
      `Promise.all(['/deep/route/x', '/index.html/', '/'].map((p) => fetch(p).then(async (r) =>
         [r.headers.get('content-type'), (await r.text()).includes('<div id="root">')])))
       .then(async (pages) => {
         const script = document.querySelector('script[type=module]').getAttribute('src');
         const r = await fetch(script);
         return { pages, script: r.headers.get('content-type') };
       })`,
    );
    assert.equal(probe.ok, true);
    for (const [type, isIndex] of probe.value.pages) {
      assert.match(type, /^text\/html/);
      assert.equal(isIndex, true);
    }
    assert.match(probe.value.script, /^text\/javascript/);
  });

  it("refuses framework operations that a window is not granted", async () => {
    const r = await bridgeCall(driver, "window.__halvane.invoke('window.set_size', { width: 10, height: 10 })");
    assert.deepEqual(r, { ok: false, error: "Command window.set_size not allowed by ACL", type: "string" });
    const open = await bridgeCall(driver, "window.__halvane.openUrl('file:///etc/passwd')");
    assert.equal(open.ok, false);
  });

  it("refuses out-of-range numbers and deep nesting in a call's arguments and keeps answering", async () => {
    // Posted as a page could post them, past the bridge module's own encoding.
    const deep = "[".repeat(100000) + "]".repeat(100000);
    for (const [call, argsJson] of [
      ["clipboard.write_text", '{"text":1e309}'],
      ["app.version", "1e309"],
      ["clipboard.write_text", deep],
      ["greet", '{"name":1e309}'],
      ["greet", deep],
    ]) {
      const r = await bridgeText(
        driver,
        `window.webkit.messageHandlers.halvane.postMessage({ call: ${JSON.stringify(call)}, args: ${JSON.stringify(argsJson)} })
           .then((raw) => (typeof raw === "string" ? JSON.parse(raw) : raw))`,
      );
      assert.equal(r.ok, true, `${call} ${argsJson.slice(0, 20)}: ${JSON.stringify(r)}`);
      assert.equal(r.value.ok, false, `${call} ${argsJson.slice(0, 20)}`);
    }
    const greeting = await bridgeCall(driver, "window.__halvane.invoke('greet', { name: 'again' })");
    assert.deepEqual(greeting, { ok: true, value: "Hello, again! Welcome to Korvex!" });
  });

  it("answers every granted operation: implemented, or its deliberate refusal", async () => {
    // The operation table itself: one line per operation.
    const table = fs.readFileSync(new URL("../../src/app/operation_table.inc", import.meta.url), "utf8");
    const ops = [...table.matchAll(/^HALVANE_(OPERATION|REFUSED)\("([a-z_.]+)", ([^,)]+)/gm)].map((m) => ({
      name: m[2],
      refused: m[1] === "REFUSED",
      main: m[3].includes("kMain"),
    }));
    assert.equal(ops.length, 113);
    // Implemented operations that change nothing, called with their arguments.
    const readOnly = {
      "app.bundle_type": {}, "app.framework_version": {}, "app.identifier": {}, "app.name": {}, "app.page_settings": {},
      "app.version": {}, "autostart.is_enabled": {}, "event.listen": { event: "probe" }, "event.unlisten": { event: "probe" },
      "log.log": { level: 2, message: "operation table probe" }, "webview.get_all_webviews": {},
      "webview.webview_position": {}, "webview.webview_size": {}, "window.available_monitors": {},
      "window.current_monitor": {}, "window.cursor_position": {}, "window.get_all_windows": {},
      "window.inner_position": {}, "window.inner_size": {}, "window.is_always_on_top": {}, "window.is_closable": {},
      "window.is_decorated": {}, "window.is_enabled": {}, "window.is_focused": {}, "window.is_fullscreen": {},
      "window.is_maximizable": {}, "window.is_maximized": {}, "window.is_minimizable": {}, "window.is_minimized": {},
      "window.is_resizable": {}, "window.is_visible": {}, "window.monitor_from_point": { x: 1, y: 1 },
      "window.outer_position": {}, "window.outer_size": {}, "window.primary_monitor": {}, "window.scale_factor": {},
      "window.theme": {}, "window.title": {},
    };
    const calls = ops
      .filter((op) => op.main && (op.refused || op.name in readOnly))
      .map((op) => ({ name: op.name, refused: op.refused, args: readOnly[op.name] ?? {} }));
    assert.equal(calls.filter((c) => c.refused).length, 49);
    const answers = await bridgeCall(
      driver,
      `Promise.all(${JSON.stringify(calls)}.map((c) => window.__halvane.invoke(c.name, c.args).then(
         () => ({ name: c.name, ok: true }), (error) => ({ name: c.name, ok: false, error }))))`,
    );
    assert.equal(answers.ok, true);
    for (const [i, c] of calls.entries()) {
      const a = answers.value[i];
      if (c.refused) assert.deepEqual(a, { name: c.name, ok: false, error: `${c.name} is not available in this shell` });
      else assert.deepEqual(a, { name: c.name, ok: true });
    }
    // Arguments are decoded strictly, before the operation runs.
    const bad = await bridgeCall(driver, "window.__halvane.invoke('window.set_title', { title: 7 })");
    assert.deepEqual(bad, {
      ok: false,
      error: "invalid args `title` for command `window.set_title`: invalid type: integer `7`, expected a string",
      type: "string",
    });
  });

  it("keeps the page on the app origin", async () => {
    await driver.executeScript("window.location.href = 'file:///etc/hostname'");
    await sleep(500);
    assert.match(await driver.getCurrentUrl(), /^halvane:\/\/localhost\//);
    assert.equal(await driver.executeScript("return document.querySelector('#root') !== null"), true);
  });

  it("gives the popup window only its grants and relays window-to-window events", async () => {
    const mainHandle = await driver.getWindowHandle();
    await bridgeCall(
      driver,
      `window.__halvane.listen('popup-clicked', (p) => { window.__clicked = p; }).then(() => null)`,
    );
    const created = await bridgeCall(
      driver,
      "window.__halvane.createWebviewWindow('popup-window', { url: 'index.html#/popup', width: 300, height: 200 })",
    );
    assert.deepEqual(created, { ok: true, value: null });
    const popupHandle = await waitFor("the popup's window handle", async () =>
      (await driver.getAllWindowHandles()).find((h) => h !== mainHandle),
    );
    await driver.switchTo().window(popupHandle);
    await waitFor("the popup's bridge", () => driver.executeScript("return !!window.__halvane"));
    const title = await bridgeCall(driver, "window.__halvane.appWindow.setTitle('x')");
    assert.deepEqual(title, { ok: false, error: "Command window.set_title not allowed by ACL", type: "string" });
    const create = await bridgeCall(driver, "window.__halvane.createWebviewWindow('other', { url: 'index.html' })");
    assert.equal(create.error, "Command webview.create_webview_window not allowed by ACL");
    assert.deepEqual(await bridgeCall(driver, "window.__halvane.emit('popup-clicked', { id: 7 })"), { ok: true, value: null });
    // The window may be gone before the call's answer reaches the driver.
    await driver.executeScript("window.__halvane.appWindow.close()").catch(() => {});
    await driver.switchTo().window(mainHandle);
    await waitFor("the popup to close", async () => (await driver.getAllWindowHandles()).length === 1);
    assert.deepEqual(await waitFor("the relayed event", () => driver.executeScript("return window.__clicked")), { id: 7 });
  });

  it("gives the chat window no bridge", async () => {
    const mainHandle = await driver.getWindowHandle();
    const before = await driver.getAllWindowHandles();
    const created = await bridgeCall(
      driver,
      `window.__halvane.createWebviewWindow('chat-window', { url: ${JSON.stringify(chatUrl)}, width: 400, height: 300 })`,
    );
    assert.deepEqual(created, { ok: true, value: null });
    const chatHandle = await waitFor("the chat window's handle", async () =>
      (await driver.getAllWindowHandles()).find((h) => !before.includes(h)),
    );
    await driver.switchTo().window(chatHandle);
    await waitFor("the chat page", () => driver.executeScript("return !!document.getElementById('chat')"));
    const seen = await driver.executeScript(
      "return [typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvane), typeof window.__halvane, typeof window.__halvaneDeliver]",
    );
    assert.deepEqual(seen, ["undefined", "undefined", "undefined"]);
    await driver.close();
    await driver.switchTo().window(mainHandle);
  });

  it("keeps a screenshot of the main window", async () => {
    const png = await driver.takeScreenshot();
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, "main-window.png");
    fs.writeFileSync(file, Buffer.from(png, "base64"));
    assert.ok(fs.statSync(file).size > 1000);
  });

  it("hides to the tray on close, comes back on a second launch, and quits from the tray", async () => {
    assert.equal(await isVisible(driver), true);
    await waitFor("the tray host", () => sandbox.readLog().includes("[tray] status-notifier host present"));
    await bridgeCall(driver, "window.__halvane.appWindow.close()");
    await waitFor("the window to hide", async () => (await isVisible(driver)) === false);
    assert.equal(await secondLaunch(sandbox, ["--minimized"]), 0);
    await waitFor("the window to show", () => isVisible(driver));

    assert.equal(await secondLaunch(sandbox, ["--tray-item=quit"]), 0);
    await waitFor("the shell to end", () => sandbox.readLog().includes("[shutdown] event loop ended, exit code 0"));
  });
});

describe("shell started at login", () => {
  let desk;
  let sandbox;
  let session;

  before(async () => {
    // A desktop with a tray: "--minimized" starts hidden there.
    desk = await openDesktopSession({ desktop: ["tray-host"], args: ["--minimized"], ready: versionShown });
    ({ sandbox, session } = desk);
  });

  after(() => desk?.close());

  it("starts hidden, shows on a second launch and ends on close when close-to-tray is off", async () => {
    const { driver } = session;
    await waitFor("the tray host", () => sandbox.readLog().includes("[tray] status-notifier host present"));
    assert.equal(await isVisible(driver), false);
    assert.equal(await secondLaunch(sandbox), 0);
    await waitFor("the window to show", () => isVisible(driver));

    fs.mkdirSync(path.join(sandbox.home, ".korvex"), { recursive: true });
    fs.writeFileSync(
      path.join(sandbox.home, ".korvex/app_settings.json"),
      JSON.stringify({ close_to_tray: false, news_push_enabled: true }),
    );
    // The shell may end before it answers.
    await driver.executeScript("window.__halvane.appWindow.close()").catch(() => {});
    await waitFor("the shell to end", () => sandbox.readLog().includes("[shutdown] event loop ended, exit code 0"));
  });
});
