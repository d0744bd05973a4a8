// End-to-end tests of the shell on a desktop without a tray (plain Xvfb, or a
// desktop whose panel shows no status icons) and of its recovery when a page's
// web process ends: the real binary under a display, a private session bus,
// and a stand-in window manager that honours iconify requests.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bridgeCall, openDesktopSession, secondLaunch, startFakeDesktop, waitFor } from "./harness.mjs";

const windowOp = async (driver, op) => (await bridgeCall(driver, `window.__halvane.invoke('window.${op}')`)).value;

// The processes whose environment has this HOME (the sandbox's shell and its helpers).
function processesOf(sandbox) {
  const found = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const env = fs.readFileSync(`/proc/${name}/environ`, "latin1").split("\0");
      if (!env.includes(`HOME=${sandbox.home}`)) continue;
      const stat = fs.readFileSync(`/proc/${name}/stat`, "latin1");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const exe = fs.readlinkSync(`/proc/${name}/exe`);
      found.push({ pid: Number(name), ppid, exe });
    } catch {
      // ended, or not ours to read
    }
  }
  return found;
}

describe("desktop without a tray", () => {
  let desk;
  let sandbox;
  let session;
  let bin;

  before(async () => {
    desk = await openDesktopSession({ prefix: "halvane-e2e-desk-", desktop: ["wm"] });
    ({ sandbox, session } = desk);
    bin = processesOf(sandbox).find((p) => path.basename(p.exe) === "halvane")?.exe;
  });

  after(() => desk?.close());

  it("minimises on close while no tray host is there, and hides to the tray once one appears", async () => {
    const { driver } = session;
    assert.ok(bin, "the shell's process");
    await waitFor("the close rule in the log", () => sandbox.readLog().includes("closing the main window minimises it"));

    await bridgeCall(driver, "window.__halvane.appWindow.close()");
    await waitFor("the window to be minimised", async () => (await windowOp(driver, "is_minimized")) === true);
    assert.equal(await windowOp(driver, "is_visible"), true, "minimised, not hidden");
    assert.equal(await secondLaunch(sandbox, [], bin), 0);
    await waitFor("the window to come back", async () => (await windowOp(driver, "is_minimized")) === false);

    // A panel with a tray starts: the tray choice applies again.
    const host = await startFakeDesktop("tray-host", sandbox);
    try {
      await waitFor("the tray host", () => sandbox.readLog().includes("[tray] status-notifier host present"));
      await bridgeCall(driver, "window.__halvane.appWindow.close()");
      await waitFor("the window to hide", async () => (await windowOp(driver, "is_visible")) === false);
      assert.equal(await secondLaunch(sandbox, [], bin), 0);
      await waitFor("the window to show", async () => (await windowOp(driver, "is_visible")) === true);
    } finally {
      await host.stop();
    }
    // The panel goes away: minimised again.
    await waitFor("the host to go", () => sandbox.readLog().includes("[tray] status-notifier host absent"));
    await bridgeCall(driver, "window.__halvane.appWindow.close()");
    await waitFor("the window to be minimised", async () => (await windowOp(driver, "is_minimized")) === true);
    assert.equal(await windowOp(driver, "is_visible"), true);
    assert.equal(await secondLaunch(sandbox, [], bin), 0);
    await waitFor("the window to come back", async () => (await windowOp(driver, "is_minimized")) === false);
  });

  it("loads the page again when its web process ends", { timeout: 120000 }, async () => {
    const shell = processesOf(sandbox).find((p) => path.basename(p.exe) === "halvane");
    const web = processesOf(sandbox).filter((p) => p.ppid === shell.pid && path.basename(p.exe) === "WebKitWebProcess");
    assert.ok(web.length > 0, "the page's web process");
    for (const p of web) process.kill(p.pid, "SIGKILL");

    await waitFor("the crash in the log", () => sandbox.readLog().includes("[webview] the web process of window main crashed"));
    await waitFor("the reload in the log", () => sandbox.readLog().includes("[webview] reloading the page of window main"));
    // The automation session does not outlive the web process; the shell tells
    // when the page has loaded again, in a new web process.
    await waitFor("the page back", () => sandbox.readLog().includes("[webview] the page of window main is back"), 30000);
    const after = processesOf(sandbox).filter((p) => p.ppid === shell.pid && path.basename(p.exe) === "WebKitWebProcess");
    assert.ok(after.length > 0 && after.every((p) => !web.some((w) => w.pid === p.pid)), "a new web process");
  });
});

describe("started at login on a desktop without a tray", () => {
  let desk;
  let sandbox;
  let session;

  before(async () => {
    desk = await openDesktopSession({ prefix: "halvane-e2e-desk-", desktop: ["wm"], args: ["--minimized"] });
    ({ sandbox, session } = desk);
  });

  after(() => desk?.close());

  it("starts minimised instead of hidden, and a second launch brings the window back", async () => {
    const { driver } = session;
    await waitFor("the minimised start in the log", () => sandbox.readLog().includes("starts minimised instead of hidden"));
    await waitFor("the window to be minimised", async () => (await windowOp(driver, "is_minimized")) === true);
    assert.equal(await windowOp(driver, "is_visible"), true, "minimised, not hidden");
    const bin = processesOf(sandbox).find((p) => path.basename(p.exe) === "halvane")?.exe;
    assert.equal(await secondLaunch(sandbox, [], bin), 0);
    await waitFor("the window to come back", async () => (await windowOp(driver, "is_minimized")) === false);
  });
});
