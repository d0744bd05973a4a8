import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GIB } from "../model";
import { FALLBACK_PLATFORM } from "../packages";
import { CDN, deferred, stepContext, type Handler } from "../testing";
import { runEnvironmentCheck } from "./environment";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const speeds = (official: unknown, cdn: unknown): Handler => (a) => (String(a.url).startsWith(CDN) ? cdn : official);

async function check(overrides: Record<string, Handler> = {}, free = 100 * GIB) {
  const w = stepContext(overrides, { diskInfo: { total: 200 * GIB, free } });
  await runEnvironmentCheck(w.ctx, w.t);
  const item = (id: string) => w.state().envItems.find((i) => i.id === id)!;
  return { ...w, item };
}

describe("step 1", () => {
  it.each([
    ["the CDN when it is faster", speeds({ reachable: true, speed_kbps: 300 }, { reachable: true, speed_kbps: 4096 }), "cdn", "DOWNLOAD_USE_CDN"],
    ["the official route when only it answers", speeds({ reachable: true, speed_kbps: 300 }, { reachable: false, speed_kbps: 0 }), "official", "DOWNLOAD_USE_OFFICIAL"],
    ["no route when neither answers", () => Promise.reject("offline"), "none", "DEPLOY_NET_CHECK_FAIL"],
  ] as [string, Handler, string, string][])("chooses %s and always finishes the step", async (_, speed, route, code) => {
    const { state, page, item } = await check({ test_network_speed: speed });
    expect(state().network?.installStrategy).toBe(route);
    expect(page.reports).toContain(code);
    expect(page.reports.includes("DEPLOY_NET_CHECK_DONE")).toBe(route !== "none");
    expect(state().stepStatus[1]).toBe("success");
    expect(item("net_cdn").status).toBe(route === "cdn" ? "pass" : "fail");
  });

  it("records what it found for the later steps", async () => {
    const { state, item } = await check();
    expect(state().platform).toEqual({ os: "linux", arch: "x64" });
    expect(state().nodeDep).toMatchObject({ installed: true, meets_requirement: false, system_available: true });
    expect(state().korvexDep).toMatchObject({ installed: false });
    expect(state().manifest?.korvex?.version).toBe("2026.4.0");
    expect(item("platform").detail).toEqual([{ text: "Linux (x64)" }]);
    expect(item("disk").status).toBe("pass");
  });

  it("marks too little free disk space as failed and unreadable answers with their fall-backs", async () => {
    const { state, item } = await check(
      { detect_platform: () => Promise.reject("x"), get_system_resources: () => Promise.reject("x"), fetch_cdn_manifest: () => "not json" },
      1 * GIB,
    );
    expect(item("disk").status).toBe("fail");
    expect(state().platform).toEqual(FALLBACK_PLATFORM);
    expect(item("memory").status).toBe("warn");
    expect(item("cdn").status).toBe("warn");
    expect(state().manifest).toBeNull();
  });

  it("stops at the next answer once the run is over, without touching the store again", async () => {
    const memory = deferred();
    const w = stepContext({ get_system_resources: () => memory.promise }, { diskInfo: { total: 1, free: 1 } });
    const running = runEnvironmentCheck(w.ctx, w.t).catch((e) => e);
    await vi.waitFor(() => expect(w.page.callsOf("get_system_resources")).toHaveLength(1));
    w.ctx.endRun();
    const before = w.state();
    memory.resolve({ memory_total_bytes: 16 * GIB });
    expect(typeof (await running)).toBe("symbol");
    expect(w.state()).toBe(before);
    expect(w.page.callsOf("check_dependency")).toEqual([]);
  });
});
