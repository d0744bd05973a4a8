// End-to-end tests of what the dashboard does with the gateway process: the
// automatic start leaves no process behind when it gives up, and the uptime
// is that of the gateway process. The real binary with a deployed fake Korvex
// tool; nothing leaves 127.0.0.1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { deployFakeKorvex, freePort, makeSandbox, openSession, sleep, waitFor } from "./harness.mjs";

const present = (driver, id) => driver.executeScript(`return !!document.querySelector('[data-testid="${id}"]')`);
const textOf = (driver, id) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.textContent : null;`);

async function deployedSandbox(prefix) {
  const box = makeSandbox(prefix);
  const { tools, nodeBin } = deployFakeKorvex(box);
  const port = await freePort();
  fs.mkdirSync(path.join(box.home, ".korvex"), { recursive: true });
  fs.writeFileSync(path.join(box.home, ".korvex/korvex.json"), JSON.stringify({ gateway: { port } }));
  const entry = path.join(tools, "korvex/package/korvex.mjs");
  Object.assign(box.env, { KORVEX_FAKE_LOG: path.join(box.root, "calls.jsonl"), KORVEX_FAKE_GATEWAY_TTL_MS: "280000", TERMINAL: "/bin/false" });
  return {
    ...box,
    port,
    entry,
    nodeBin,
    // Running processes of this sandbox's gateway (the deployed entry with "gateway").
    gateways() {
      const found = [];
      for (const pid of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
        let argv;
        try {
          argv = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
        } catch {
          continue;
        }
        if (argv.includes(entry) && argv.includes("gateway")) found.push(Number(pid));
      }
      return found;
    },
    starts: () =>
      fs.existsSync(box.env.KORVEX_FAKE_LOG)
        ? fs.readFileSync(box.env.KORVEX_FAKE_LOG, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l).argv).filter((a) => a[0] === "gateway" && a.includes("--allow-unconfigured")).length
        : 0,
  };
}

describe("the dashboard and the gateway process", () => {
  const sessions = [];
  const boxes = [];
  after(async () => {
    for (const s of sessions) await s.close();
    for (const b of boxes) {
      for (const pid of b.gateways()) process.kill(pid, "SIGKILL");
      b.cleanup();
    }
  });

  // The gateway whose uptime is shown is started first, so that it has aged
  // by the time its test runs after the others (it outlives them all).
  let uptime;
  before(async () => {
    const box = await deployedSandbox("halvane-e2e-uptime-");
    boxes.push(box);
    const env = { ...box.env, KORVEX_FAKE_LOG: "", KORVEX_FAKE_GATEWAY_TTL_MS: "720000" };
    const child = spawn(path.join(box.nodeBin, "node"), [box.entry, "gateway", "--allow-unconfigured"], { env, stdio: "ignore", detached: true });
    child.unref();
    uptime = { box, child };
  });

  // A gateway that never opens its port (each start gives up itself), and one
  // that opens it but never answers (each start succeeds, the status check
  // says not running and the page's attempt gives up).
  for (const [name, env, limit] of [
    ["never listens", { KORVEX_FAKE_GATEWAY_NEVER_LISTEN: "1" }, 200000],
    ["listens but never answers", { KORVEX_FAKE_GATEWAY_HANG: "1" }, 120000],
  ]) {
    it(`leaves no gateway process behind after a failed automatic start (${name})`, { timeout: limit + 80000 }, async () => {
      const box = await deployedSandbox("halvane-e2e-autostart-");
      boxes.push(box);
      Object.assign(box.env, env);
      const session = await openSession(box);
      sessions.push(session);
      const { driver } = session;
      await waitFor("the automatic start to give up", () => present(driver, "autostart-failed"), limit);
      assert.equal(box.starts(), 3);
      await waitFor("no gateway process left", () => box.gateways().length === 0, 10000).catch(() => {});
      assert.deepEqual(box.gateways(), [], "gateway processes left running");
    });
  }

  it("shows the gateway process's uptime, and nothing once it has stopped", { timeout: 120000 }, async () => {
    const { box, child } = uptime;
    // Started well before the dashboard opens (while the other tests ran).
    const ageOf = (pid) => {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      const sinceBoot = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
      return sinceBoot - Number(fields[19]) / 100;
    };
    await waitFor("the gateway to listen", () => box.gateways().length === 1);
    await waitFor("the gateway to be 20 s old", () => ageOf(box.gateways()[0]) >= 20, 60000);
    const session = await openSession(box);
    sessions.push(session);
    const { driver } = session;
    await waitFor("running status", async () => (await driver.executeScript(
      "const el = document.querySelector('[data-testid=gateway-status]'); return el && el.dataset.status")) === "running", 30000);
    const shown = await waitFor("the uptime", async () => (await textOf(driver, "uptime")) || false);
    const seconds = /^(\d+) seconds?$/.exec(shown);
    assert.ok(/minute/.test(shown) || (seconds && Number(seconds[1]) >= 20), `uptime ${shown}`);
    process.kill(child.pid, "SIGKILL");
    await waitFor("stopped status", async () => (await driver.executeScript(
      "const el = document.querySelector('[data-testid=gateway-status]'); return el && el.dataset.status")) === "stopped", 30000);
    assert.equal(await textOf(driver, "uptime"), "");
    await sleep(1500);
    assert.equal(await textOf(driver, "uptime"), "");
  });
});
