// Shared pieces of the end-to-end tests: sandboxes, waiting, and WebDriver
// sessions whose browser is the real shell started with --automation.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { By, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BIN = process.env.HALVANE_BIN ?? path.join(ROOT, "build/src/app/halvane");
export const ARTIFACTS = process.env.HALVANE_ARTIFACTS ?? path.join(ROOT, "test-artifacts");
const DRIVER = process.env.HALVANE_WEBDRIVER ?? "WebKitWebDriver";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Under CTest (HALVANE_E2E_OWN_DISPLAY=1), or when there is no DISPLAY, each
// test file runs on an X display of its own, so that files can run side by
// side: a window manager stand-in, a window's focus or a screenshot of one
// file never meets the windows of another. Xvfb picks a display number no
// other X server holds and says which once it listens (-displayfd). A small
// shell keeps it: the shell ends it once this process's end closes the pipe,
// however this process ends. Otherwise (a file run by hand on one's desktop,
// a benchmark) the given DISPLAY is used. The server does not reset when its
// last client leaves: a reset between two suites of a file refuses the next
// suite's first connection. The display's log goes to
// HALVANE_E2E_LOGS (the build folder under CTest) when set.
async function startDisplay() {
  const logDir = process.env.HALVANE_E2E_LOGS;
  const name = path.basename(process.argv[1] ?? "e2e", ".mjs");
  let logFd = "ignore";
  if (logDir) {
    fs.mkdirSync(logDir, { recursive: true });
    logFd = fs.openSync(path.join(logDir, `${name}.xvfb.log`), "w");
  }
  const keeper = 'Xvfb "$@" 3>&1 & x=$!; read -r _; kill "$x" 2>/dev/null; wait "$x"';
  const proc = spawn("sh", ["-c", keeper, "xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["pipe", "pipe", logFd],
  });
  if (typeof logFd === "number") fs.closeSync(logFd);
  const number = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not say its display within 60 s")), 60000);
    proc.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) {
        clearTimeout(timer);
        resolve(out.trim());
      }
    });
    proc.once("error", reject);
    proc.once("exit", (code) => reject(new Error(`Xvfb ended (${code}); see ${logDir ?? "its log"}`)));
  });
  // The display lives as long as this process but does not keep it alive.
  proc.unref();
  proc.stdin.unref();
  proc.stdout.unref();
  return `:${number}`;
}

if (process.env.HALVANE_E2E_OWN_DISPLAY === "1" || !process.env.DISPLAY) process.env.DISPLAY = await startDisplay();

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

export async function waitFor(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// Where sandboxes go: a memory-backed /dev/shm when it has room (4 GiB) and
// allows running programs, else the temporary folder. The deploy wizard
// refuses an install disk with less than 2 GiB free, and a build machine's
// disk can run short after two builds; the sandboxes should not depend on it.
const SANDBOX_BASE = (() => {
  const free = (dir) => {
    try {
      const s = fs.statfsSync(dir);
      return Number(s.bavail) * Number(s.bsize);
    } catch {
      return -1;
    }
  };
  let base = os.tmpdir();
  try {
    const shm = fs
      .readFileSync("/proc/mounts", "utf8")
      .split("\n")
      .map((l) => l.split(" "))
      .find((f) => f[1] === "/dev/shm");
    const writable = shm && !shm[3].split(",").some((o) => o === "noexec" || o === "ro");
    if (writable && free("/dev/shm") >= 4 * 1024 ** 3) base = "/dev/shm";
  } catch {
    // no /proc: the temporary folder
  }
  return base;
})();

// A private HOME, XDG folders, runtime folder and registry files; proxies off.
export function makeSandbox(prefix = "halvane-e2e-") {
  const root = fs.mkdtempSync(path.join(SANDBOX_BASE, prefix));
  const home = path.join(root, "home");
  const runtime = path.join(root, "run");
  for (const d of [home, runtime, path.join(root, "tmp")]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const registryFile = path.join(root, "registry.json");
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local/state"),
    XDG_RUNTIME_DIR: runtime,
    TMPDIR: path.join(root, "tmp"),
    HALVANE_REGISTRY_FILE: registryFile,
    HALVANE_MACHINE_REGISTRY_FILE: path.join(root, "machine-registry.json"),
    no_proxy: "127.0.0.1,localhost",
    NO_PROXY: "127.0.0.1,localhost",
  };
  for (const v of ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"]) delete env[v];
  const logFile = path.join(env.XDG_DATA_HOME, "com.quollen.korvex/logs/logs.log");
  return {
    root,
    home,
    env,
    registryFile,
    readLog: () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8") : ""),
    cleanup: () => {
      try {
        fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {
        // a helper process of the web view may still be writing its caches
      }
    },
  };
}

// Ends the fake gateway that the sandbox's fake tool started, named by its pid
// file under `home`. The gateway may have ended on its own and its process id
// gone to another process, such as one of a test running beside this one: only
// a process whose HOME is this sandbox's is ended.
export function stopFakeGateway(home) {
  try {
    const pid = Number(fs.readFileSync(path.join(home, ".korvex/fake-gateway.pid"), "utf8"));
    if (!fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) return;
    process.kill(pid, "SIGTERM");
  } catch {
    // no gateway was started, or it has ended
  }
}

// The deployed layout in a sandbox: ~/vnqkorvex/tools with a Node.js folder
// whose node runs the node these tests run under, and the fake tool as the
// Korvex package. Returns the two folders.
export function deployFakeKorvex(box) {
  const tools = path.join(box.home, "vnqkorvex/tools");
  const nodeBin = path.join(tools, "node-v20.0.0-linux-x64/bin");
  fs.mkdirSync(nodeBin, { recursive: true });
  fs.writeFileSync(path.join(nodeBin, "node"), `#!/bin/sh\nexec '${process.execPath}' "$@"\n`, { mode: 0o755 });
  fs.cpSync(path.join(ROOT, "tests/fixtures/korvex"), path.join(tools, "korvex/package"), { recursive: true });
  return { tools, nodeBin };
}

// A sandbox with the fake tool deployed (deployFakeKorvex), its calls logged
// (argvs() reads them back; argvs("channels") only the calls of that
// subcommand, as the page's own background probes such as --version may land
// in between) and the stand-in terminal for log-ins, whose
// record is terminalLog. `scenario`: the tool plays the scenario file that
// setScenario(doc) writes; `runTerminal`: the terminal also runs what it is given.
export function toolSandbox(prefix, { scenario = false, runTerminal = false } = {}) {
  const box = makeSandbox(prefix);
  deployFakeKorvex(box);
  const calls = path.join(box.root, "calls.jsonl");
  const scenarioFile = path.join(box.root, "scenario.json");
  const terminalLog = path.join(box.root, "terminal.json");
  Object.assign(box.env, {
    KORVEX_FAKE_LOG: calls,
    TERMINAL: path.join(ROOT, "tests/fixtures/terminal/fake-terminal.mjs"),
    FAKE_TERMINAL_LOG: terminalLog,
  });
  if (scenario) box.env.KORVEX_FAKE_SCENARIO = scenarioFile;
  if (runTerminal) box.env.FAKE_TERMINAL_RUN = "1";
  return {
    ...box,
    terminalLog,
    setScenario: (doc) => fs.writeFileSync(scenarioFile, JSON.stringify(doc)),
    argvs: (subcommand) =>
      (fs.existsSync(calls) ? fs.readFileSync(calls, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l).argv) : []).filter(
        (argv) => subcommand === undefined || argv[0] === subcommand,
      ),
  };
}

// Starts the driver in the sandbox's environment and opens a session whose
// browser is the shell started with `args`. close() may be called twice.
// `binary` starts the shell instead (a launcher given `leadingArgs` first).
export async function openSession(sandbox, args = [], { binary = BIN, leadingArgs = [] } = {}) {
  const port = await freePort();
  const driverProc = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
    env: sandbox.env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let driverLog = "";
  driverProc.stdout.on("data", (d) => (driverLog += d));
  driverProc.stderr.on("data", (d) => (driverLog += d));
  const url = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => (await fetch(`${url}/status`)).ok);
  const caps = new Map([
    ["webkitgtk:browserOptions", { binary, args: [...leadingArgs, "--automation", ...args] }],
    ["pageLoadStrategy", "normal"],
  ]);
  let driver;
  try {
    driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
  } catch (e) {
    driverProc.kill();
    throw new Error(`cannot open a session: ${e.message}\n${driverLog}`);
  }
  keepPaintingForScreenshots(driver);
  // A process ended by a signal has no exit code, only a signal code.
  const ended = () => driverProc.exitCode !== null || driverProc.signalCode !== null;
  return {
    driver,
    driverLog: () => driverLog,
    async close() {
      try {
        await driver.quit();
      } catch {
        // the shell may already have ended
      }
      if (!ended()) driverProc.kill();
      await new Promise((r) => (ended() ? r() : driverProc.once("exit", r)));
    },
  };
}

// Without accelerated compositing (the policy on a machine with no GPU, as
// under Xvfb) the web view answers a screenshot only after its next paint, and
// a page that has settled never paints again. While a screenshot is taken, a
// one-pixel, all but transparent mark in the corner changes every frame so
// that there is always a next paint.
const PAINT_TICKER = `
  if (!window.__halvaneShotTicker) {
    const el = document.createElement('div');
    el.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.documentElement.appendChild(el);
    let on = false;
    const tick = () => {
      on = !on;
      el.style.backgroundColor = on ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';
      window.__halvaneShotTicker.frame = requestAnimationFrame(tick);
    };
    window.__halvaneShotTicker = { el, frame: 0 };
    tick();
  }`;
const PAINT_TICKER_STOP = `
  const t = window.__halvaneShotTicker;
  if (t) { cancelAnimationFrame(t.frame); t.el.remove(); delete window.__halvaneShotTicker; }`;

function keepPaintingForScreenshots(driver) {
  const take = driver.takeScreenshot.bind(driver);
  driver.takeScreenshot = async () => {
    await driver.executeScript(PAINT_TICKER).catch(() => {});
    try {
      return await take();
    } finally {
      await driver.executeScript(PAINT_TICKER_STOP).catch(() => {});
    }
  };
}

// Writes a screenshot of the current window to test-artifacts/<name>; resolves with its path.
// The page is given two animation frames and a moment to paint first.
export async function saveScreenshot(driver, name, settleMs = 700) {
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; setTimeout(done, 1000); requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  await sleep(settleMs);
  const png = await driver.takeScreenshot();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  fs.writeFileSync(file, Buffer.from(png, "base64"));
  return file;
}

// Runs `expression` (a value or a promise) in the page. A rejection comes back
// as {ok: false, error, type} with the rejection's value and its type
// (bridgeCall) or as {ok: false, error} with the value as text (bridgeText).
function runInPage(driver, expression, failure) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => ${expression}).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done(${failure}));`,
  );
}
export const bridgeCall = (driver, expression) => runInPage(driver, expression, "{ ok: false, error, type: typeof error }");
export const bridgeText = (driver, expression) => runInPage(driver, expression, "{ ok: false, error: String(error) }");
// A command through the page's bridge, its failure as text.
export const invoke = (driver, name, args = {}) =>
  bridgeText(driver, `window.__halvane.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);

// The page is loaded and has drawn its first screen.
export async function pageReady(driver) {
  await waitFor("the page", () =>
    driver.executeScript("return document.readyState === 'complete' && !!document.querySelector('#root > *')"), 30000);
}

// Runs `script` (which may set the language or the address) and reloads the
// page; resolves once the new document has drawn its first screen. The old
// document is marked, so that it is never taken for the reloaded one while
// the reload is still on its way.
export async function reloadPage(driver, script = "") {
  await driver.executeScript(`window.__e2eOldPage = true; ${script}; window.location.reload();`);
  await waitFor("the reloaded page", () =>
    driver.executeScript("return !window.__e2eOldPage && document.readyState === 'complete' && !!document.querySelector('#root > *')"), 60000);
}

// The page's bridge is there.
export async function bridgeReady(driver) {
  await waitFor("the bridge", () => driver.executeScript("return typeof window.__halvane?.invoke === 'function'"));
}

// A second launch of the program in the same sandbox; resolves with its exit code.
export function secondLaunch(sandbox, args = [], bin = BIN) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { env: sandbox.env, stdio: "ignore" });
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("second launch did not end"));
    }, 15000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

// Page helpers by test id.
export const present = (driver, id) => driver.executeScript(`return !!document.querySelector('[data-testid="${id}"]')`);
export const textOf = (driver, id) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.textContent : null;`);
export const click = (driver, id) =>
  driver
    .findElement(By.css(`[data-testid="${id}"]`))
    .click()
    .catch((e) => {
      throw new Error(`click ${id}: ${e.name} ${e.message}`);
    });
// The texts of the toasts on screen, one a line.
export const toasts = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n')");

// Waits until the text `read()` gives matches `pattern`, then until it no
// longer does: a transient element (a toast) is seen however late the check
// comes while it shows, and the next step starts once it has gone.
// `whileShown` runs in between (a screenshot). Returns the text seen.
export async function waitForTransientText(what, read, pattern, { whileShown, timeoutMs = 30000 } = {}) {
  const text = async () => (await read()) ?? "";
  const seen = await waitFor(`${what} to appear`, async () => {
    const t = await text();
    return pattern.test(t) ? t : null;
  }, timeoutMs);
  if (whileShown) await whileShown(seen);
  await waitFor(`${what} to go`, async () => !pattern.test(await text()), timeoutMs);
  return seen;
}
// The same for a toast.
export const waitForToast = (driver, pattern, options) =>
  waitForTransientText(`the toast ${pattern}`, () => toasts(driver), pattern, options);

// Waits for the page, opens the dashboard and waits for the navigation entry `navId`.
export async function openDashboard(driver, navId) {
  await waitFor("the page", () => driver.executeScript("return !!document.querySelector('#root > *')"));
  await driver.executeScript("window.location.hash = '#/dashboard'");
  await waitFor("the dashboard", () => present(driver, navId), 20000);
}

// A screenshot of the screen itself, with the toasts of earlier steps hidden
// (hidden, not removed: the page owns those nodes).
export async function saveScreenshotWithoutToasts(driver, name) {
  await driver.executeScript(
    "const s = document.createElement('style'); s.id = 'e2e-no-toasts'; s.textContent = '[data-sonner-toaster] { display: none !important; }'; document.head.appendChild(s);",
  );
  try {
    return await saveScreenshot(driver, name);
  } finally {
    await driver.executeScript("document.getElementById('e2e-no-toasts')?.remove()");
  }
}

// Stand-ins for a window manager ("wm": honours iconify requests and an iconic
// start) and a panel's tray ("tray-host": a status-notifier watcher with a
// host), built with the tests; Xvfb has neither.
export const FAKE_DESKTOP = process.env.HALVANE_FAKE_DESKTOP ?? path.join(ROOT, "build/tests/fake_desktop");

// Starts a program and waits for its first line ("ready", or the bus address
// of dbus-daemon); stop() ends it.
async function startUntilFirstLine(what, program, args, env) {
  const proc = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  proc.stderr.on("data", (d) => (err += d));
  const line = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) resolve(out.slice(0, nl).trim());
    });
    proc.once("error", reject);
    proc.once("exit", (code) => reject(new Error(`${what} ended (${code}): ${err}`)));
  });
  return {
    line,
    stop: () =>
      new Promise((r) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return r();
        proc.once("exit", r);
        proc.kill();
      }),
  };
}

// A private session bus for the sandbox: nothing of a desktop is on it.
export async function startSessionBus(sandbox) {
  const bus = await startUntilFirstLine("dbus-daemon", "dbus-daemon", ["--session", "--nofork", "--print-address=1"],
    sandbox.env);
  sandbox.env.DBUS_SESSION_BUS_ADDRESS = bus.line;
  return bus;
}

export function startFakeDesktop(role, sandbox) {
  return startUntilFirstLine(`fake_desktop ${role}`, FAKE_DESKTOP, [role], sandbox.env);
}

// A session on a desktop of stand-ins: a fresh sandbox (`prepare` may change
// it first), a private session bus, the stand-ins `desktop` names ("wm",
// "tray-host") and the shell started with `args`, once `ready` says the page is
// there. close() ends them all and removes the sandbox; it may be called twice.
export async function openDesktopSession({ prefix, desktop = [], args = [], prepare, ready = pageReady } = {}) {
  const sandbox = makeSandbox(prefix);
  const stops = [];
  let session;
  const close = async () => {
    await session?.close();
    session = undefined;
    while (stops.length) await stops.pop()();
    sandbox.cleanup();
  };
  try {
    prepare?.(sandbox);
    const bus = await startSessionBus(sandbox);
    stops.push(bus.stop);
    for (const role of desktop) stops.push((await startFakeDesktop(role, sandbox)).stop);
    session = await openSession(sandbox, args);
    await ready(session.driver);
  } catch (e) {
    await close();
    throw e;
  }
  return { sandbox, session, driver: session.driver, close };
}

// The fake skill registry on 127.0.0.1: its origin, script(route, responses)
// for the answers it gives next on a route, and stop().
export async function startSkillRegistry() {
  const child = spawn("node", [path.join(ROOT, "tests/fixtures/tessaly/registry.mjs")], { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once("line", resolve));
  const origin = `http://127.0.0.1:${JSON.parse(line).port}`;
  return {
    origin,
    script: (route, responses) => fetch(`${origin}/__script`, { method: "POST", body: JSON.stringify({ route, responses }) }),
    stop: () => child.stdin.end(),
  };
}

// The fake version service's address (tests/fixtures/http on `port`) that
// answers with an offer of 9.9.9 whose installer is `file` there.
export function versionOfferUrl(port, { file, size, md5 }) {
  const answer = JSON.stringify({
    status: 1,
    data: {
      Version_number: "9.9.9",
      Version_description: "Faster start-up\nA clearer tray menu\nFixes for the channel screen",
      Pubdate: "2026-12-01",
      Download_url: `http://127.0.0.1:${port}/file/${file}`,
      File_size_int: size,
      available: 1,
      md5,
    },
  });
  return `http://127.0.0.1:${port}/api/vinfo?answer=${encodeURIComponent(answer)}`;
}
