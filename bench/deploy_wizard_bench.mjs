// Wall time of the whole deploy wizard on the real binary against the same
// work done by hand, both from the fake maker server on 127.0.0.1:
//   wizard: Start deployment -> configuration form, then Skip -> completion
//           card with the gateway answering;
//   hand:   curl of the three archives, tar of each into a fresh install
//           folder, then node starting the gateway until its port answers.
// The wizard's own fixed pauses (5 s after the environment check, 0.5 s after
// the installation and at the completion, 2 s before the first gateway
// check) are printed apart, and the ratio is given with and without them.
//
//   DISPLAY=:N node bench/deploy_wizard_bench.mjs        (HALVANE_BIN, RUNS=3)
// Needs the e2e packages (cd tests/e2e && npm ci). Prints figures; asserts nothing.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { freePort, openSession, sleep, waitFor } from "../tests/e2e/harness.mjs";
import { attr, click, deploySandbox, exists, openWizard, startMakerServer } from "../tests/e2e/deploy_support.mjs";

const RUNS = Number(process.env.RUNS ?? 3);
const FIXED_PAUSES_MS = 5000 + 500 + 500 + 2000;

// Written synchronously: the script ends with process.exit.
const print = (line) => fs.writeSync(1, `${line}\n`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const portAnswers = (port) =>
  new Promise((resolve) => {
    const s = net.connect({ port, host: "127.0.0.1" }, () => {
      s.destroy();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });

async function byHand(maker) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "halvane-bench-hand-"));
  const home = path.join(root, "home");
  const install = path.join(home, "vnqkorvex");
  const downloads = path.join(install, "downloads");
  const tools = path.join(install, "tools");
  fs.mkdirSync(downloads, { recursive: true });
  fs.mkdirSync(path.join(tools, "korvex/package"), { recursive: true });
  const port = await freePort();
  fs.mkdirSync(path.join(home, ".korvex"), { recursive: true });
  fs.writeFileSync(path.join(home, ".korvex/korvex.json"), JSON.stringify({ gateway: { port } }));
  const manifest = JSON.parse(execFileSync("curl", ["-sf", maker.manifestUrl], { encoding: "utf8" }));
  const t0 = performance.now();
  const archives = [
    [manifest.node.packages["linux-x64"].url, "node.tar.gz", tools],
    [manifest.korvex.packages.unix.url, "korvex.tgz", path.join(tools, "korvex")],
    [manifest.korvex_deps.packages["linux-x64"].url, "deps.tar.gz", path.join(tools, "korvex/package")],
  ];
  for (const [url, name] of archives) execFileSync("curl", ["-sf", "-o", path.join(downloads, name), maker.cdnBase + url]);
  for (const [, name, dir] of archives) execFileSync("tar", ["-xzf", path.join(downloads, name), "-C", dir]);
  const node = path.join(tools, `node-v${maker.nodeVersion}-linux-x64/bin/node`);
  const gw = spawn(node, [path.join(tools, "korvex/package/korvex.mjs"), "gateway", "--allow-unconfigured"], {
    env: { ...process.env, HOME: home },
    stdio: "ignore",
  });
  while (!(await portAnswers(port))) await sleep(20);
  const ms = performance.now() - t0;
  gw.kill();
  fs.rmSync(root, { recursive: true, force: true });
  return ms;
}

async function byWizard(maker) {
  const box = deploySandbox(maker, await freePort(), "halvane-bench-wizard-");
  const session = await openSession(box);
  const { driver } = session;
  try {
    await openWizard(driver);
    const t0 = performance.now();
    await click(driver, "deploy-start");
    await waitFor("the configuration form", () => exists(driver, "deploy-config-form"), 300_000);
    await waitFor("the port check", () => driver.executeScript("return !!document.querySelector('[data-testid=deploy-port-status] span')"));
    const tForm = performance.now();
    await click(driver, "deploy-skip");
    const tSkip = performance.now();
    await waitFor("the completion card", () => exists(driver, "deploy-complete"), 300_000);
    while (!(await portAnswers(box.port))) await sleep(20);
    const tDone = performance.now();
    return { ms: tForm - t0 + (tDone - tSkip), status: await attr(driver, "deploy-step-6", "data-status") };
  } catch (e) {
    throw new Error(`${e.message}\n${session.driverLog().slice(-3000)}`);
  } finally {
    await session.close();
    box.stopGateway();
    box.cleanup();
  }
}

const maker = await startMakerServer();
try {
  await maker.mode({ official: "up", cdn: "up", digest: "good", throttle: "0" });
  const hand = [];
  const wizard = [];
  for (let i = 0; i < RUNS; i++) {
    hand.push(await byHand(maker));
    fs.writeSync(2, `run ${i + 1}: by hand ${(hand.at(-1) / 1000).toFixed(2)} s\n`);
    wizard.push((await byWizard(maker)).ms);
    fs.writeSync(2, `run ${i + 1}: wizard ${(wizard.at(-1) / 1000).toFixed(2)} s\n`);
  }
  const h = median(hand);
  const w = median(wizard);
  const wWork = w - FIXED_PAUSES_MS;
  print(`runs:                        ${RUNS}`);
  print(`by hand (curl, tar, node):   ${(h / 1000).toFixed(2)} s   (median; ${hand.map((x) => (x / 1000).toFixed(2)).join(", ")})`);
  print(`wizard, whole:               ${(w / 1000).toFixed(2)} s   (median; ${wizard.map((x) => (x / 1000).toFixed(2)).join(", ")})`);
  print(`wizard's fixed pauses:       ${(FIXED_PAUSES_MS / 1000).toFixed(2)} s`);
  print(`wizard without the pauses:   ${(wWork / 1000).toFixed(2)} s`);
  print(`ratio, whole:                ${(w / h).toFixed(2)}x`);
  print(`ratio, without the pauses:   ${(wWork / h).toFixed(2)}x   (goal 1.30x)`);
} finally {
  maker.stop();
}
process.exit(0);
