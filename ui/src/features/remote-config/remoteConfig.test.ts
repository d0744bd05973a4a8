import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPageSettings, resetPageSettings } from "@/config/settings";
import { recordMeasurement } from "@/features/measurement";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { fetchRemoteConfig, readCachedDeployConfig, REMOTE_CONFIG_CACHE_KEY } from ".";

const NOW = 1_700_000_000_000;
let fake: FakeBridge;
let m: ReturnType<typeof recordMeasurement>;

const cache = (data: unknown, ageMinutes: number) =>
  window.localStorage.setItem(REMOTE_CONFIG_CACHE_KEY, JSON.stringify({ data, fetchedAt: NOW - ageMinutes * 60_000 }));

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  fake = installFakeBridge().answer("get_union_id_cmd", 1111).answer("get_app_version", "1.3.6");
  applyPageSettings({ REMOTE_CONFIG_URL: "https://cfg.maker.test/api/int_halvane_cfg.json" });
  m = recordMeasurement();
});
afterEach(() => {
  fake.uninstall();
  m.stop();
  resetPageSettings();
  window.localStorage.clear();
  vi.useRealTimers();
});

describe("remote configuration", () => {
  it("uses a young cache without a request", async () => {
    cache({ popup: { id: 1 }, cache_ttl_minutes: 30 }, 29);
    expect(await fetchRemoteConfig()).toEqual({ popup: { id: 1 }, cache_ttl_minutes: 30 });
    expect(fake.commandNames()).toEqual([]);
    expect(m.reports).toEqual([108]);
    expect(m.events).toEqual([{ name: "popup_config_fetch", params: { status: "cache_hit", has_popup: true } }]);
  });

  it.each([
    ["an old cache (default lifetime 60 min)", { deploy: {} }, 60],
    ["a lifetime of 0", { cache_ttl_minutes: 0 }, 0],
  ])("fetches with %s and stores the answer", async (_, data, age) => {
    cache(data, age);
    fake.answer("fetch_popup_config", JSON.stringify({ deploy: { showSecurityWarning: true } }));
    expect(await fetchRemoteConfig()).toEqual({ deploy: { showSecurityWarning: true } });
    const url = new URL(fake.callsOf("fetch_popup_config")[0].url as string);
    expect(`${url.origin}${url.pathname}`).toBe("https://cfg.maker.test/api/int_halvane_cfg.json");
    expect(Object.fromEntries(url.searchParams)).toEqual({ a: "18", u: "1111", v: "1.3.6" });
    expect(JSON.parse(window.localStorage.getItem(REMOTE_CONFIG_CACHE_KEY)!)).toEqual({
      data: { deploy: { showSecurityWarning: true } },
      fetchedAt: NOW,
    });
    expect(m.events).toEqual([{ name: "popup_config_fetch", params: { status: "success", has_popup: false } }]);
  });

  it.each([
    ["the command fails", (f: FakeBridge) => f.reject("fetch_popup_config", "HTTP 500"), "HTTP 500"],
    ["the answer is not JSON", (f: FakeBridge) => f.answer("fetch_popup_config", "<html>"), "JSON"],
  ])("falls back to an expired cache when %s", async (_, script, error) => {
    cache({ deploy: { plugins: { line: { package: "@x/line" } } } }, 600);
    script(fake);
    expect(await fetchRemoteConfig()).toEqual({ deploy: { plugins: { line: { package: "@x/line" } } } });
    expect(m.reports).toEqual([113]);
    expect(m.events[0].params).toMatchObject({ status: "fail" });
    expect(String(m.events[0].params!.error)).toContain(error);
  });

  it("answers nothing without a cache, and never fetches from a plain-http address", async () => {
    fake.answer("fetch_popup_config", "{}");
    applyPageSettings({ REMOTE_CONFIG_URL: "http://cfg.maker.test/api/int_halvane_cfg.json" });
    expect(await fetchRemoteConfig()).toBeUndefined();
    expect(fake.callsOf("fetch_popup_config")).toEqual([]);
    expect(m.reports).toEqual([113]);
  });

  it("reads the cached deploy settings whatever their age, {} without a usable cache", () => {
    expect(readCachedDeployConfig()).toEqual({});
    window.localStorage.setItem(REMOTE_CONFIG_CACHE_KEY, "{not json");
    expect(readCachedDeployConfig()).toEqual({});
    cache({ popup: {} }, 1);
    expect(readCachedDeployConfig()).toEqual({});
    cache({ deploy: { showSecurityWarning: true } }, 100_000);
    expect(readCachedDeployConfig()).toEqual({ showSecurityWarning: true });
    expect(fake.calls).toEqual([]);
  });
});
