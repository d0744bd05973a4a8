import { describe, expect, it } from "vitest";
import { GIB } from "../model";
import { stepContext } from "../testing";
import { ENDED } from "./context";

describe("the run token", () => {
  it.each([
    ["cancelled", (c: ReturnType<typeof stepContext>["ctx"]) => c.endRun()],
    ["left", (c: ReturnType<typeof stepContext>["ctx"]) => c.setOpen(false)],
    ["followed by a new run", (c: ReturnType<typeof stepContext>["ctx"]) => void c.newToken()],
  ])("ends the chain of a run that was %s", (_, end) => {
    const { ctx, t } = stepContext();
    expect(() => ctx.guard(t)).not.toThrow();
    end(ctx);
    expect(() => ctx.guard(t)).toThrow();
    expect(ctx.alive(t)).toBe(false);
  });
});

describe("a chain of steps", () => {
  it("fails the run on an error no step caught: the running step is marked, nothing else", async () => {
    const { ctx, t, page, state } = stepContext({}, { stepStatus: { 1: "success", 2: "running", 3: "pending", 4: "pending", 5: "pending", 6: "pending" }, cleanupVisible: true });
    await ctx.runChain(t, async () => {
      throw "disk gone";
    });
    expect(state().runStatus).toBe("failed");
    expect(state().stepStatus).toMatchObject({ 1: "success", 2: "failed", 3: "pending" });
    expect(state().cleanupVisible).toBe(false);
    expect(page.reports).toEqual(["DEPLOY_FAIL"]);
    expect(page.warnings[0]).toContain("disk gone");
  });

  it.each([
    ["the chain ended itself", () => Promise.reject(ENDED)],
    ["the run was cancelled before the error", (ctx: ReturnType<typeof stepContext>["ctx"]) => (ctx.endRun(), Promise.reject("late"))],
  ])("stays quiet when %s", async (_, body) => {
    const { ctx, t, page, state } = stepContext();
    await ctx.runChain(t, () => body(ctx));
    expect(state().runStatus).toBe("running");
    expect(page.reports).toEqual([]);
  });
});

describe("the install path", () => {
  it("takes the free space of the disk it is on and tells the page", () => {
    const seen: string[] = [];
    const { ctx, page, state } = stepContext(
      {},
      {
        diskList: [
          { free_bytes: 900 * GIB, mount_point: "/data", total_bytes: 1000 * GIB },
          { free_bytes: 30 * GIB, mount_point: "/", total_bytes: 100 * GIB },
        ],
        diskError: { key: "x" },
      },
    );
    page.io.onInstallPath = (p) => seen.push(p);
    ctx.setInstallPath("/data/apps/vnqkorvex");
    expect(state().diskInfo).toEqual({ total: 1000 * GIB, free: 900 * GIB });
    expect(state().diskError).toBeNull();
    ctx.setInstallPath("/home/u/vnqkorvex");
    expect(state().diskInfo.free).toBe(30 * GIB);
    expect(seen).toEqual(["/data/apps/vnqkorvex", "/home/u/vnqkorvex"]);
  });
});
