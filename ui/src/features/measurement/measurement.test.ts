import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Analytics } from "./analytics";
import {
  EXIT_FLUSH_LIMIT_MS,
  flush,
  installMeasurement,
  measureExit,
  reportEvent,
  setAnalyticsLocale,
  setMeasurementSink,
  startMeasurement,
  trackEvent,
  type MeasurementSink,
} from "./index";
import { FIRST_LAUNCH_KEY, Measurement, measurementSink } from "./measurement";
import { SESSION_TIMEOUT_MS } from "./session";
import { DEVICE_ID, fakeBackend, settle, TEST_CONFIG } from "./testing";
import type { AnalyticsProvider, TrackedEvent, UserProps, Session } from "./types";

class RecordingProvider implements AnalyticsProvider {
  readonly name = "rec";
  events: Array<{ event: TrackedEvent; props: UserProps; session: Session }> = [];
  async init() {}
  track(event: TrackedEvent, props: UserProps, session: Session) {
    this.events.push({ event, props, session });
  }
  async flush() {}
  destroy() {}
}

const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);

describe("analytics hub", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
  });
  afterEach(() => vi.useRealTimers());

  it("keeps the session for exactly 30 minutes of quiet and renews it after that", async () => {
    const b = fakeBackend();
    const hub = new Analytics(b.deps, TEST_CONFIG);
    const rec = new RecordingProvider();
    await hub.init([rec]);
    hub.track("a");
    vi.setSystemTime(T0 + SESSION_TIMEOUT_MS);
    hub.track("b");
    vi.setSystemTime(T0 + 2 * SESSION_TIMEOUT_MS + 1);
    hub.track("c");
    const ids = rec.events.map((e) => e.session.sessionId);
    expect(ids[0]).toBe(Math.floor(T0 / 1000));
    expect(ids[1]).toBe(ids[0]);
    expect(ids[2]).toBe(Math.floor((T0 + 2 * SESSION_TIMEOUT_MS + 1) / 1000));
  });

  it("fills the user properties, with fall-backs for the channel id and the platform", async () => {
    const b = fakeBackend();
    b.answer("get_cached_nivid", null);
    b.reject("detect_platform", "no");
    b.reject("get_union_id_cmd", "no");
    b.storage.set("korvex-language", "vi");
    const hub = new Analytics(b.deps, TEST_CONFIG);
    await hub.init([]);
    expect(hub.userProps()).toEqual({ deviceId: DEVICE_ID, appVersion: "1.3.6", os: "unknown", osVersion: "", edition: "intl", unionId: 1111, locale: "vi" });
    expect(b.callsOf("generate_nivid")).toHaveLength(1);
    hub.setLocale("ja");
    expect(hub.userProps().locale).toBe("ja");
  });

  it("stays off for the page's life without a machine id, and drops events before it is ready", async () => {
    const b = fakeBackend();
    b.answer("get_cached_nivid", null);
    b.reject("generate_nivid", "nivid library not found");
    const hub = new Analytics(b.deps, TEST_CONFIG);
    const rec = new RecordingProvider();
    const first = hub.init([rec]);
    hub.track("early");
    await expect(first).rejects.toBe("nivid library not found");
    await expect(hub.init([rec])).rejects.toBe("nivid library not found");
    expect(b.callsOf("generate_nivid")).toHaveLength(1);
    hub.track("late");
    expect(rec.events).toEqual([]);
  });

  it("a provider that throws does not stop the next one", async () => {
    const b = fakeBackend();
    const bad = new RecordingProvider();
    bad.track = () => {
      throw new Error("boom");
    };
    const good = new RecordingProvider();
    const hub = new Analytics(b.deps, TEST_CONFIG);
    await hub.init([bad, good]);
    hub.track("x", { k: 1 });
    expect(good.events.map((e) => e.event.name)).toEqual(["x"]);
  });
});

describe("start-up and exit", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
  });
  afterEach(() => vi.useRealTimers());

  const ga4Events = (b: ReturnType<typeof fakeBackend>) =>
    b.callsOf("send_ga4_event").flatMap((a) => (JSON.parse(a.payload as string) as { events: Array<{ name: string; params: Record<string, unknown> }> }).events);

  it("marks the first launch once", async () => {
    const b = fakeBackend();
    const m1 = new Measurement(b.deps, TEST_CONFIG);
    await m1.start();
    await settle();
    await m1.analytics.flush();
    expect(b.storage.get(FIRST_LAUNCH_KEY)).toBe("1");
    const m2 = new Measurement(b.deps, TEST_CONFIG);
    await m2.start();
    await m2.analytics.flush();
    const starts = ga4Events(b).filter((e) => e.name === "app_start");
    expect(starts.map((e) => e.params.is_first_launch)).toEqual([1, 0]);
    expect(b.callsOf("send_beaconry").map((a) => [a.endpoint, a.m])).toEqual([
      ["clientevent", 3],
      ["clientact", 1],
      ["clientevent", 3],
      ["clientact", 1],
    ]);
    await m1.stop();
    await m2.stop();
  });

  it("does not mark the first launch when analytics cannot start", async () => {
    const b = fakeBackend();
    b.reject("app.version", "no");
    const m = new Measurement(b.deps, TEST_CONFIG);
    await m.start();
    expect(b.storage.has(FIRST_LAUNCH_KEY)).toBe(false);
    await m.stop();
  });

  it("exit measures the session and never waits longer than the limit, even with every transport hung", async () => {
    const b = fakeBackend();
    const m = new Measurement(b.deps, TEST_CONFIG);
    setMeasurementSink(measurementSink(m));
    await m.start();
    await settle();
    await m.analytics.flush();
    b.hang("send_ga4_event");
    b.hang("send_beaconry");
    let done = false;
    const exit = measureExit().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(EXIT_FLUSH_LIMIT_MS - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await exit;
    expect(done).toBe(true);
    const exitEvent = ga4Events(b).find((e) => e.name === "app_exit");
    expect(typeof exitEvent?.params.session_duration_ms).toBe("number");
    expect(b.callsOf("send_beaconry").at(-1)?.m).toBe(4);
    setMeasurementSink(null);
    m.reporter.destroy();
    m.analytics.destroy();
  });

  it("exit ends as soon as both channels have delivered", async () => {
    const b = fakeBackend();
    const m = new Measurement(b.deps, TEST_CONFIG);
    setMeasurementSink(measurementSink(m));
    await m.start();
    await settle();
    let done = false;
    const exit = measureExit().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(100); // the reporter looks for a running pass every 50 ms
    expect(done).toBe(true);
    await exit;
    expect(ga4Events(b).map((e) => e.name)).toContain("app_exit");
    setMeasurementSink(null);
    await m.stop();
  });

  it("sends no analytics without a measurement id", async () => {
    const b = fakeBackend();
    const m = new Measurement(b.deps, { ...TEST_CONFIG, ga4: { measurementId: "", apiSecret: "" } });
    await m.start();
    m.track("page_view", { page: "deploy" });
    await m.analytics.flush();
    expect(b.callsOf("send_ga4_event")).toEqual([]);
    expect(b.callsOf("analytics_store_append")).toEqual([]);
    await m.stop();
  });
});

describe("the measurement installed at load", () => {
  // A stand-in for the measurement's chunk: its sink records the calls it gets.
  function fakeModule() {
    const calls: string[] = [];
    const sink: MeasurementSink = {
      report: (code) => void calls.push(`report ${code}`),
      reportOnline: (count) => void calls.push(`online ${count}`),
      track: (name) => void calls.push(`track ${name}`),
      setLocale: (language) => void calls.push(`locale ${language}`),
      flushReports: async () => void calls.push("flush reports"),
      flushAnalytics: async () => void calls.push("flush analytics"),
      start: () => void calls.push("start"),
    };
    const module = { Measurement: class {}, measurementSink: () => sink } as unknown as Pick<
      typeof import("./measurement"),
      "Measurement" | "measurementSink"
    >;
    return { calls, module };
  }
  afterEach(() => setMeasurementSink(null));

  it("keeps what the page reports before its code arrives and hands it over in order; flushes wait for it", async () => {
    const { calls, module } = fakeModule();
    let arrive!: () => void;
    const when = new Promise<void>((r) => (arrive = r));
    const installed = installMeasurement(when, async () => module);
    reportEvent(7);
    trackEvent("page_view");
    setAnalyticsLocale("ja");
    startMeasurement();
    const flushed = flush();
    await Promise.resolve();
    expect(calls).toEqual([]);
    arrive();
    await installed;
    await flushed;
    reportEvent(8);
    expect(calls).toEqual(["report 7", "track page_view", "locale ja", "start", "flush reports", "flush analytics", "report 8"]);
  });

  it("drops what it kept when its code cannot be loaded, and flushes still end", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const installed = installMeasurement(Promise.resolve(), () => Promise.reject(new Error("no chunk")));
    reportEvent(7);
    const flushed = flush();
    await installed;
    await flushed;
    reportEvent(8); // to the sink that drops everything
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});
