import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeployState } from "../store";
import { stepContext, type Handler } from "../testing";
import { runInstallStep } from "./install";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const afterStep2 = (patch: Partial<DeployState> = {}): Partial<DeployState> => ({
  installPath: "/i",
  platform: { os: "linux", arch: "x64" },
  nodeDep: { installed: false, meets_requirement: false },
  korvexDep: { installed: false, meets_requirement: false },
  ...patch,
});

async function install(overrides: Record<string, Handler> = {}, patch: Partial<DeployState> = {}) {
  const w = stepContext(overrides, afterStep2(patch));
  const done = runInstallStep(w.ctx, w.t);
  await vi.runAllTimersAsync();
  return { ...w, ok: await done };
}

describe("step 3", () => {
  it("unpacks Node.js, then Korvex with that Node.js, puts Node.js on PATH and records the folder", async () => {
    const { ok, page, state } = await install();
    expect(ok).toBe(true);
    expect(page.calls.map((c) => c.cmd)).toEqual([
      "silent_install_node",
      "is_skip_npm_install",
      "silent_install_korvex",
      "ensure_path_env",
      "save_install_path",
    ]);
    expect(page.callsOf("silent_install_korvex")[0]).toMatchObject({ installDir: "/i/tools/korvex", nodePath: "/home/u/vnqkorvex/tools/node-v22.12.0-linux-x64/bin/node" });
    expect(page.callsOf("ensure_path_env")[0]).toEqual({ dir: "/home/u/vnqkorvex/tools/node-v22.12.0-linux-x64/bin" });
    expect(state().korvexBin).toBe("/home/u/vnqkorvex/tools/korvex/package/korvex.mjs");
    expect(state().stepStatus[3]).toBe("success");
  });

  it.each([
    [true, false, true],
    [false, true, true],
    [false, false, false],
  ])("with the dependency archive brought %s and the start switch %s, skips npm: %s", async (depsObtained, startSwitch, skip) => {
    const { page } = await install({ is_skip_npm_install: () => startSwitch }, { depsObtained });
    expect(page.callsOf("silent_install_korvex")[0].skipNpmInstall).toBe(skip);
  });

  it("fails the step on an unpacking failure, without recording the folder", async () => {
    const { ok, page, state } = await install({ silent_install_node: () => Promise.reject("disk full") });
    expect(ok).toBe(false);
    expect(state().stepStatus[3]).toBe("failed");
    expect(state().runStatus).toBe("failed");
    expect(page.callsOf("save_install_path")).toEqual([]);
    expect(page.reports).toContain("DEPLOY_INSTALL_FAIL");
  });
});
