// The sequential page-to-native round trip of the real binary, beside a bare
// WebKitGTK window with a reply handler that answers at once
// (bench/bare_bridge_window.c, built here), measured in turn in the same run:
// - the program on its home screen with the hero moving (kept awake by a
//   pointer event every second) and at rest, for a sync command (`greet`,
//   through the dispatcher) and a framework operation (`app.version`,
//   answered on the main thread);
// - the bare window's tiny page;
// each the median of CALLS calls after WARMUP, over ROUNDS rounds, and the
// ratio to the bare window. LOAD=n runs n busy loops beside it (4 x cores is
// the loaded case). Prints figures; asserts nothing.
//
//   node bench/bridge_roundtrip_bench.mjs [path to halvane]
//   (ROUNDS=3 CALLS=2000 WARMUP=200 LOAD=0; needs DISPLAY and WebKitWebDriver)
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
if (process.argv[2]) process.env.HALVANE_BIN = path.resolve(process.argv[2]);
const { makeSandbox, openSession, pageReady, sleep, waitFor } = await import(path.join(ROOT, "tests/e2e/harness.mjs"));

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const CALLS = Number(process.env.CALLS ?? 2000);
const WARMUP = Number(process.env.WARMUP ?? 200);
const LOAD = Number(process.env.LOAD ?? 0);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "roundtrip-bench-"));
const bare = path.join(work, "bare_bridge_window");
const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"], { encoding: "utf8" }).trim().split(/\s+/);
execFileSync("cc", ["-O2", "-o", bare, path.join(ROOT, "bench/bare_bridge_window.c"), ...flags]);

const busy = [];
for (let i = 0; i < LOAD; i++) busy.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
const stopBusy = () => busy.forEach((p) => p.kill("SIGKILL"));
process.on("exit", stopBusy);

function runBare() {
  return new Promise((resolve, reject) => {
    const box = makeSandbox("roundtrip-bare-");
    const p = spawn(bare, ["never", String(CALLS), String(WARMUP)], { env: box.env, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    p.on("exit", () => {
      box.cleanup();
      const m = out.match(/median ([\d.]+)/);
      m ? resolve(Number(m[1])) : reject(new Error(`bare window: ${out}`));
    });
  });
}

const MEASURE = `
  const done = arguments[arguments.length - 1];
  const [name, args, calls, warmup] = arguments;
  (async () => {
    const inv = window.__halvane.invoke;
    for (let i = 0; i < warmup; i++) await inv(name, args);
    const t = [];
    for (let i = 0; i < calls; i++) { const s = performance.now(); await inv(name, args); t.push(performance.now() - s); }
    t.sort((a, b) => a - b);
    return t[t.length >> 1];
  })().then(done, (e) => done(String(e)));`;

async function runProgram(driver, resting) {
  await driver.executeScript(
    resting
      ? "clearInterval(window.__benchWake); window.dispatchEvent(new Event('blur'));"
      : "clearInterval(window.__benchWake); window.__benchWake = setInterval(() => window.dispatchEvent(new Event('pointermove')), 1000); window.dispatchEvent(new Event('pointermove'));",
  );
  const want = resting ? "true" : "false";
  await waitFor("the hero's state", async () =>
    (await driver.executeScript("return document.querySelector('[data-testid=hero]')?.dataset.resting")) === want);
  await sleep(500);
  const out = {};
  for (const [label, name, args] of [["greet", "greet", { name: "x" }], ["app.version", "app.version", {}]])
    out[label] = await driver.executeAsyncScript(MEASURE, name, args, CALLS, WARMUP);
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const rows = { bare: [], moving: { greet: [], "app.version": [] }, resting: { greet: [], "app.version": [] } };
const box = makeSandbox("roundtrip-program-");
const session = await openSession(box);
try {
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 600000 });
  await pageReady(driver);
  await waitFor("the bridge", () => driver.executeScript("return typeof window.__halvane?.invoke === 'function'"));
  for (let r = 0; r < ROUNDS; r++) {
    rows.bare.push(await runBare());
    for (const state of ["moving", "resting"]) {
      const got = await runProgram(driver, state === "resting");
      for (const k of Object.keys(got)) rows[state][k].push(got[k]);
    }
  }
} finally {
  await session.close();
  box.cleanup();
  stopBusy();
  fs.rmSync(work, { recursive: true, force: true });
}
const b = median(rows.bare);
console.log(`machine: ${os.cpus().length} cores, load ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}, busy loops ${LOAD}`);
console.log(`bare window round trip: ${b.toFixed(3)} ms (median of ${ROUNDS} medians: ${rows.bare.map((x) => x.toFixed(3)).join(", ")})`);
for (const state of ["moving", "resting"]) {
  for (const [k, xs] of Object.entries(rows[state])) {
    const m = median(xs);
    console.log(`hero ${state.padEnd(7)} ${k.padEnd(11)}: ${m.toFixed(3)} ms, ${(m / b).toFixed(2)}x the bare window (${xs.map((x) => x.toFixed(3)).join(", ")})`);
  }
}
