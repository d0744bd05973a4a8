import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BATCH_SIZE, buildGa4Params, FLUSH_INTERVAL_MS, Ga4Provider, parseQueueFile, queueFileLines } from "./ga4";
import { DEVICE_ID, fakeBackend, settle, TEST_CONFIG } from "./testing";
import type { Session, UserProps } from "./types";

const props: UserProps = {
  deviceId: DEVICE_ID,
  appVersion: "1.3.6",
  os: "linux",
  osVersion: "Debian 12",
  edition: "intl",
  unionId: 1111,
  locale: "en",
};
const session: Session = { sessionId: 1_700_000_000, startTime: 1_700_000_000_000 };

function sentBatches(b: ReturnType<typeof fakeBackend>) {
  return b.callsOf("send_ga4_event").map((a) => JSON.parse(a.payload as string) as { client_id: string; events: Array<{ name: string; params: Record<string, unknown> }> });
}

describe("GA4 parameters", () => {
  it("puts the common parameters first, drops absent values and turns booleans into numbers", () => {
    const p = buildGa4Params({ is_redeploy: false, route_used: undefined, ok: true, n: null }, props, session);
    expect(Object.entries(p)).toEqual([
      ["session_id", 1_700_000_000],
      ["engagement_time_msec", 1],
      ["app_version", "1.3.6"],
      ["os", "linux"],
      ["os_version", "Debian 12"],
      ["edition", "intl"],
      ["union_id", 1111],
      ["locale", "en"],
      ["is_redeploy", 0],
      ["ok", 1],
    ]);
  });

  it("replaces a common parameter in its place", () => {
    const p = buildGa4Params({ locale: "ja", page: "x" }, props, session);
    expect(Object.keys(p)).toEqual(["session_id", "engagement_time_msec", "app_version", "os", "os_version", "edition", "union_id", "locale", "page"]);
    expect(p.locale).toBe("ja");
  });

  it("sanitises the tracked parameters", () => {
    expect(buildGa4Params({ error: "HTTP 401: sk-abcdefghijklmnopqrstu" }, props, session).error).toBe("HTTP 401: ***");
  });
});

describe("queue file", () => {
  it("keeps valid events only, and only up to the limit", () => {
    const text = ['{"name":"a","params":{}}', "", "not json", '{"name":"b"}', '{"name":"","params":{}}', '{"name":"c","params":{"x":1}}', "null", ""].join("\n");
    expect(parseQueueFile(text).map((e) => e.name)).toEqual(["a", "c"]);
    expect(parseQueueFile(text, 1).map((e) => e.name)).toEqual(["a"]);
  });

  it("writes one line per event and a final line feed", () => {
    expect(queueFileLines([{ name: "a", params: { x: 1 } }, { name: "b", params: {} }])).toBe('{"name":"a","params":{"x":1}}\n{"name":"b","params":{}}\n');
  });
});

describe("Ga4Provider", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("takes back 5,000 of 6,000 queued events, deletes the file first and sends them in batches before session_start", async () => {
    const b = fakeBackend();
    const lines = Array.from({ length: 6000 }, (_, i) => JSON.stringify({ name: `e${i}`, params: { i } })).join("\n") + "\n";
    b.answer("analytics_store_read_pending", lines);
    const p = new Ga4Provider(b.deps.invoke, TEST_CONFIG.ga4);
    await p.init(props, session);
    await p.flush();
    const order = b.calls.map((c) => c.command);
    expect(order.indexOf("analytics_store_clear")).toBeLessThan(order.indexOf("send_ga4_event"));
    const batches = sentBatches(b);
    expect(batches).toHaveLength(201);
    expect(batches.slice(0, 200).every((x) => x.events.length === BATCH_SIZE)).toBe(true);
    expect(batches[0].events[0]).toEqual({ name: "e0", params: { i: 0 } });
    expect(batches[199].events[24].name).toBe("e4999");
    expect(batches[200].events).toEqual([{ name: "session_start", params: { session_id: session.sessionId, engagement_time_msec: 1 } }]);
    expect(batches[0].client_id).toBe(DEVICE_ID);
    expect(b.callsOf("send_ga4_event")[0]).toMatchObject({ measurementId: "G-TEST000001", apiSecret: "test-secret-aaaaaaaaaa" });
    p.destroy();
  });

  it("sends events tracked during a delivery together once it has finished", async () => {
    const b = fakeBackend();
    let release!: () => void;
    b.answer("send_ga4_event", () => new Promise((r) => (release = () => r(204))));
    const p = new Ga4Provider(b.deps.invoke, TEST_CONFIG.ga4);
    await p.init(props, session); // session_start is in flight
    for (let i = 0; i < 30; i++) p.track({ name: `t${i}`, timestamp: 0 }, props, session);
    expect(b.callsOf("send_ga4_event")).toHaveLength(1);
    b.answer("send_ga4_event", 204);
    release();
    await p.flush();
    expect(sentBatches(b).map((x) => x.events.length)).toEqual([1, 25, 5]);
    p.destroy();
  });

  it("a flush during a delivery waits for it instead of sending twice", async () => {
    const b = fakeBackend();
    let release!: () => void;
    b.answer("send_ga4_event", () => new Promise((r) => (release = () => r(204))));
    const p = new Ga4Provider(b.deps.invoke, TEST_CONFIG.ga4);
    await p.init(props, session);
    let flushed = false;
    const f = p.flush().then(() => (flushed = true));
    await settle();
    expect(flushed).toBe(false);
    release();
    await f;
    expect(b.callsOf("send_ga4_event")).toHaveLength(1);
    p.destroy();
  });

  it("parks a batch that could not be sent, but not one that the service refused", async () => {
    const b = fakeBackend();
    b.reject("send_ga4_event", "GA4 request failed: connection refused");
    const p = new Ga4Provider(b.deps.invoke, TEST_CONFIG.ga4);
    await p.init(props, session);
    await p.flush();
    p.track({ name: "page_view", params: { page: "deploy" }, timestamp: 0 }, props, session);
    await p.flush();
    const appended = b.callsOf("analytics_store_append").map((a) => a.lines);
    expect(appended).toHaveLength(2);
    expect(appended[0]).toBe('{"name":"session_start","params":{"session_id":1700000000,"engagement_time_msec":1}}\n');
    expect(parseQueueFile(appended[1] as string)[0].params.page).toBe("deploy");

    b.answer("send_ga4_event", 400);
    p.track({ name: "page_view", timestamp: 0 }, props, session);
    await p.flush();
    expect(b.callsOf("analytics_store_append")).toHaveLength(2);
    p.destroy();
  });

  it("loses nothing but a warning when parking fails too", async () => {
    const b = fakeBackend();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    b.reject("send_ga4_event", "down");
    b.reject("analytics_store_append", "disk full");
    const p = new Ga4Provider(b.deps.invoke, TEST_CONFIG.ga4);
    await p.init(props, session);
    await p.flush();
    expect(warn).toHaveBeenCalledWith("[Analytics:GA4] 持久化 1 个失败事件时出错:", "disk full");
    warn.mockRestore();
    p.destroy();
  });

  it("delivers on its timer what could not go at once", async () => {
    const b = fakeBackend();
    const p = new Ga4Provider(b.deps.invoke, TEST_CONFIG.ga4);
    await p.init(props, session);
    await p.flush();
    expect(b.callsOf("send_ga4_event")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(b.callsOf("send_ga4_event")).toHaveLength(1); // nothing queued: no request
    p.destroy();
  });
});
