// The cost of the shell's moving screens, for bench/shell_bench.sh: CPU of the
// whole process tree over a window of time on the home screen (hero moving,
// window focused, a pointer event every 5 s and no other input) and on the dashboard (a deployed fake gateway
// running, only its status dot moving), and the sequential page-to-native
// round trip while the hero moves and on a screen where nothing moves. The
// program is driven over WebDriver (--automation); the bare window
// (bench/bare_window.c) is measured the same way on its tiny page, with a
// reply handler that answers at once.
//
//   node bench/shell_motion_bench.mjs --bin PATH --bare PATH [--label NAME] [--seconds 60] [--calls 300]
//                                     [--only bare|home|dashboard] [--shots]
// Prints one line per figure ("<label> <what>: <value>"); asserts nothing.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const BIN = path.resolve(arg("bin", "build/src/app/halvane"));
const BARE = arg("bare", "");
const LABEL = arg("label", "program");
const SECONDS = Number(arg("seconds", "60"));
const CALLS = Number(arg("calls", "300"));
// --shots: screenshots of both screens after the figures, into test-artifacts/.
const SHOTS = process.argv.includes("--shots");
process.env.HALVANE_BIN = BIN;
const h = await import("../tests/e2e/harness.mjs");
// The WebDriver client of the end-to-end tests.
const requireE2e = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const { Executor, HttpClient } = requireE2e("selenium-webdriver/http/index.js");
const { WebDriver } = requireE2e("selenium-webdriver");

const CLK_TCK = 100;
const treePids = (pid) => {
  if (!fs.existsSync(`/proc/${pid}`)) return [];
  const kids = fs
    .readdirSync(`/proc/${pid}/task`)
    .flatMap((t) => {
      try {
        return fs.readFileSync(`/proc/${pid}/task/${t}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
      } catch {
        return [];
      }
    })
    .map(Number);
  return [pid, ...kids.flatMap(treePids)];
};
const ticks = (pids) =>
  pids.reduce((sum, p) => {
    try {
      const f = fs.readFileSync(`/proc/${p}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
      return sum + Number(f[11]) + Number(f[12]);
    } catch {
      return sum;
    }
  }, 0);
const loadavg = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0];

// CPU % of one core used by the tree of `root` over SECONDS.
async function cpuOver(root) {
  const pids = treePids(root);
  const l0 = loadavg();
  const c0 = ticks(pids);
  await h.sleep(SECONDS * 1000);
  const c1 = ticks(pids);
  return { cpu: ((100 * (c1 - c0)) / CLK_TCK / SECONDS).toFixed(1), procs: pids.length, load: `${l0}-${loadavg()}` };
}

// A WebDriver session on `binary` in `box`; also tells the browser's process id.
async function session(box, binary, args) {
  const port = await h.freePort();
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env: box.env, stdio: "ignore" });
  const url = `http://127.0.0.1:${port}`;
  await h.waitFor("WebKitWebDriver", async () => (await fetch(`${url}/status`)).ok);
  const caps = new Map([
    ["webkitgtk:browserOptions", { binary, args }],
    ["pageLoadStrategy", "normal"],
  ]);
  const driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
  const browser = await h.waitFor("the browser process", () =>
    treePids(driverProc.pid).find((p) => {
      try {
        return fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(binary);
      } catch {
        return false;
      }
    }),
  );
  await driver.manage().setTimeouts({ script: 120000 });
  return {
    driver,
    browser,
    async close() {
      await driver.quit().catch(() => {});
      driverProc.kill();
    },
  };
}

// CALLS sequential calls made by the page, timed in batches of 10 (the
// page's clock counts whole milliseconds): the median of the batches' means
// and the mean of all.
const roundTrip = (driver, call) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const call = ${call};
       for (let i = 0; i < 20; i++) await call();
       const batches = [];
       const t0 = performance.now();
       for (let b = 0; b < Math.ceil(${CALLS} / 10); b++) {
         const a = performance.now();
         for (let i = 0; i < 10; i++) await call();
         batches.push((performance.now() - a) / 10);
       }
       const all = (performance.now() - t0) / (batches.length * 10);
       batches.sort((x, y) => x - y);
       return batches[Math.floor(batches.length / 2)].toFixed(2) + " ms (mean " + all.toFixed(2) + " ms)";
     })().then(done, (e) => done("failed: " + e));`,
  );
const programCall = "() => window.__halvane.invoke('get_home_dir')";
const bareCall = "() => window.webkit.messageHandlers.bare.postMessage('ping')";
// A screenshot into test-artifacts/. Without compositing the view answers
// only after its next paint, and a still page never paints again: a
// one-pixel mark that changes every frame keeps it painting meanwhile.
async function screenshot(driver, name) {
  await driver.executeScript(`const el = document.createElement('div'); el.id = 'bench-ticker';
    el.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
    document.documentElement.appendChild(el); let on = false;
    const tick = () => { if (!el.isConnected) return; on = !on; el.style.backgroundColor = on ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)'; requestAnimationFrame(tick); };
    tick();`);
  try {
    const file = path.join(h.ARTIFACTS, name);
    fs.mkdirSync(h.ARTIFACTS, { recursive: true });
    fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
    return file;
  } finally {
    await driver.executeScript("document.getElementById('bench-ticker')?.remove()");
  }
}
const print = (what, value) => console.log(`${LABEL.padEnd(8)} ${what.padEnd(34)} ${value}`);

async function programHome() {
  const box = h.makeSandbox("halvane-bench-home-");
  const s = await session(box, BIN, ["--automation"]);
  try {
    await h.pageReady(s.driver);
    await h.waitFor("the hero", () => h.present(s.driver, "hero"));
    // The hero rests 20 s after the last input: a pointer event every 5 s (as
    // from a user reading with the mouse in hand) keeps it moving throughout.
    await s.driver.executeScript("setInterval(() => window.dispatchEvent(new Event('pointermove')), 5000)");
    await h.sleep(2000);
    const focused = await s.driver.executeScript("return document.hasFocus()");
    print("round trip, hero moving", await roundTrip(s.driver, programCall));
    const c = await cpuOver(s.browser);
    const resting = await s.driver.executeScript("return document.querySelector('[data-testid=hero]')?.dataset.resting");
    print(`home CPU over ${SECONDS} s`, `${c.cpu} % of a core (${c.procs} processes, focused ${focused}, hero resting at end ${resting}, load ${c.load})`);
    if (SHOTS) print("screenshot", await screenshot(s.driver, `bench-${LABEL}-home.png`));
    // A screen where nothing moves.
    await s.driver.executeScript("window.location.hash = '#/settings'");
    await h.sleep(2000);
    print("round trip, nothing moving", await roundTrip(s.driver, programCall));
  } finally {
    await s.close();
    box.cleanup();
  }
}

async function programDashboard() {
  const box = h.makeSandbox("halvane-bench-dash-");
  const { tools, nodeBin } = h.deployFakeKorvex(box);
  const port = await h.freePort();
  const korvexDir = path.join(box.home, ".korvex");
  fs.mkdirSync(korvexDir, { recursive: true });
  fs.writeFileSync(path.join(korvexDir, "korvex.json"), JSON.stringify({ gateway: { port, auth: { token: "bench" } } }));
  Object.assign(box.env, { KORVEX_FAKE_GATEWAY_TTL_MS: String((SECONDS + 120) * 1000), TERMINAL: "/bin/false", KORVEX_FAKE_LOG: "" });
  const gateway = spawn(path.join(nodeBin, "node"), [path.join(tools, "korvex/package/korvex.mjs"), "gateway", "--allow-unconfigured"], {
    env: box.env,
    stdio: "ignore",
    detached: true,
  });
  gateway.unref();
  const s = await session(box, BIN, ["--automation"]);
  try {
    await h.pageReady(s.driver);
    await h.waitFor("the running status", async () => (await s.driver.executeScript("return document.querySelector('[data-testid=gateway-status]')?.dataset.status")) === "running", 60000);
    await h.sleep(3000);
    const c = await cpuOver(s.browser);
    if (SHOTS) print("screenshot", await screenshot(s.driver, `bench-${LABEL}-dashboard.png`));
    print(`dashboard CPU over ${SECONDS} s`, `${c.cpu} % of a core (${c.procs} processes, load ${c.load})`);
  } finally {
    await s.close();
    try {
      process.kill(Number(fs.readFileSync(path.join(korvexDir, "fake-gateway.pid"), "utf8")), "SIGTERM");
    } catch {
      // gone
    }
    box.cleanup();
  }
}

async function bare() {
  const box = h.makeSandbox("halvane-bench-bare-");
  const s = await session(box, path.resolve(BARE), ["never", "--automation"]);
  try {
    await h.waitFor("the tiny page", () => s.driver.executeScript("return document.readyState === 'complete' && !!document.querySelector('h1')"), 30000);
    await h.sleep(2000);
    print("round trip, nothing moving", await roundTrip(s.driver, bareCall));
    const c = await cpuOver(s.browser);
    print(`CPU over ${SECONDS} s`, `${c.cpu} % of a core (${c.procs} processes, load ${c.load})`);
  } finally {
    await s.close();
    box.cleanup();
  }
}

const which = arg("only", "all");
if (BARE && (which === "all" || which === "bare")) await bare();
if (which === "all" || which === "home") await programHome();
if (which === "all" || which === "dashboard") await programDashboard();
process.exit(0);
