// Shared pieces of the deploy wizard's end-to-end tests and benchmark: the
// fake maker server, sandboxes that reach it, screenshots and page helpers.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { By } from "selenium-webdriver";
import { ARTIFACTS, ROOT, makeSandbox, stopFakeGateway, waitFor } from "./harness.mjs";

export async function startMakerServer() {
  const proc = spawn(process.execPath, [path.join(ROOT, "tests/fixtures/deploy/maker-server.mjs")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const line = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.once("line", resolve);
    proc.once("exit", (code) => reject(new Error(`maker server ended (${code})`)));
  });
  const info = JSON.parse(line);
  return {
    ...info,
    async mode(modes) {
      const q = new URLSearchParams(modes).toString();
      return (await fetch(`${info.origin}/__mode?${q}`)).json();
    },
    async requests() {
      return (await fetch(`${info.origin}/__log`)).json();
    },
    stop() {
      proc.stdin.end();
    },
  };
}

// A sandbox whose page reaches the fake maker server, with the gateway's port preset.
export function deploySandbox(maker, port, prefix = "halvane-e2e-deploy-") {
  const box = makeSandbox(prefix);
  Object.assign(box.env, {
    HALVANE_MAKER_FILE_SERVER: maker.cdnBase,
    HALVANE_MAKER_MANIFEST_URL: maker.manifestUrl,
    HALVANE_NODE_DIST_ORIGIN: maker.origin,
    HALVANE_SUPPORT_EMAIL: "support@example.test",
  });
  const configDir = path.join(box.home, ".korvex");
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, "korvex.json"), JSON.stringify({ gateway: { port } }, null, 2));
  return {
    ...box,
    port,
    installPath: path.join(box.home, "vnqkorvex"),
    config: () => JSON.parse(fs.readFileSync(path.join(configDir, "korvex.json"), "utf8")),
    stopGateway: () => stopFakeGateway(box.home),
  };
}

export const testId = (id) => By.css(`[data-testid="${id}"]`);

export async function shot(driver, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const png = await driver.takeScreenshot();
  fs.writeFileSync(path.join(ARTIFACTS, `deploy-${name}.png`), png, "base64");
}

export const attr = (driver, id, name) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.getAttribute("${name}") : null;`);
export const exists = (driver, id) => driver.executeScript(`return !!document.querySelector('[data-testid="${id}"]')`);
export const textOf = (driver, id) =>
  driver.executeScript(`const el = document.querySelector('[data-testid="${id}"]'); return el ? el.textContent : null;`);
export const click = async (driver, id) => (await driver.findElement(testId(id))).click();
export const runStatus = (driver) => attr(driver, "deploy-wizard", "data-run-status");

export async function openWizard(driver) {
  await waitFor("the page", () => driver.executeScript("return document.readyState === 'complete'"));
  await driver.executeScript("window.location.hash = '#/deploy'");
  await waitFor("the install path", async () => (await driver.findElement(testId("deploy-install-path")).getAttribute("value")) !== "", 20000);
}

