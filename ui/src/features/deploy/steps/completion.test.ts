import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stepContext, type Handler } from "../testing";
import { runCompletion } from "./completion";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("step 6", () => {
  it.each([
    ["set up", {}, "DEPLOY_SHELL_INTEGRATION_AUTO_DONE", "success"],
    ["failing", { setup_shell_integration: () => Promise.reject("no rc file") }, "SHELL_INTEGRATION_FAIL", "fail"],
  ] as [string, Record<string, Handler>, string, string][])("ends the run as a success with the shell integration %s", async (_, overrides, code, status) => {
    const w = stepContext(overrides, { platform: { os: "linux", arch: "x64" }, network: null });
    const done = runCompletion(w.ctx, w.t);
    await vi.runAllTimersAsync();
    await done;
    expect(w.state().runStatus).toBe("success");
    expect(w.state().overallPercent).toBe(100);
    expect(w.page.reports).toEqual(["DEPLOY_COMPLETE", code]);
    expect(w.page.tracks.at(-1)).toEqual(["cli_tools", expect.objectContaining({ status, platform: "linux" })]);
  });

  it("does nothing more once the run was left during the last pause", async () => {
    const w = stepContext();
    const done = runCompletion(w.ctx, w.t).catch((e) => e);
    w.ctx.setOpen(false);
    await vi.runAllTimersAsync();
    expect(typeof (await done)).toBe("symbol");
    expect(w.state().runStatus).toBe("running");
    expect(w.page.calls).toEqual([]);
  });
});
