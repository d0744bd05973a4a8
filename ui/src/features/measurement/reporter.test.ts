import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EventCode, EventReporter, padVersion, REPORT_FLUSH_INTERVAL_MS } from "./reporter";
import { DEVICE_ID, fakeBackend, settle, TEST_CONFIG } from "./testing";

describe("padVersion", () => {
  it.each([
    ["1.3.6", "1.3.6.0"],
    ["2", "2.0.0.0"],
    ["1.2.3.4.5", "1.2.3.4"],
    ["1.3.6.0", "1.3.6.0"],
  ])("%s -> %s", (v, padded) => expect(padVersion(v)).toBe(padded));
});

describe("EventReporter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const sent = (b: ReturnType<typeof fakeBackend>) => b.callsOf("send_beaconry").map((a) => a.m);

  it("sends a report with the padded version, application id, channel id and machine id", async () => {
    const b = fakeBackend();
    const r = new EventReporter(b.deps, TEST_CONFIG);
    await r.init();
    r.report(EventCode.ENTER_DASHBOARD);
    r.reportOnline();
    await settle();
    expect(b.callsOf("send_beaconry")).toEqual([
      { endpoint: "clientevent", v: "1.3.6.0", a: 18, u: 1111, p: DEVICE_ID, m: 5 },
      { endpoint: "clientact", v: "1.3.6.0", a: 18, u: 1111, p: DEVICE_ID, m: 1 },
    ]);
    r.destroy();
  });

  it("holds reports made before initialisation and sends them first, in order", async () => {
    const b = fakeBackend();
    const r = new EventReporter(b.deps, TEST_CONFIG);
    r.report(EventCode.ENTER_DASHBOARD); // starts initialisation itself
    await r.init();
    r.report(EventCode.APP_START);
    await settle();
    expect(sent(b)).toEqual([5, 3]);
    r.destroy();
  });

  it.each([
    [0, false],
    [65536, false],
    [1, true],
    [65535, true],
  ])("channel id %i: sends %s", async (union, sends) => {
    const b = fakeBackend();
    b.answer("get_union_id_cmd", union);
    const r = new EventReporter(b.deps, TEST_CONFIG);
    await r.init();
    r.report(EventCode.APP_START);
    await vi.advanceTimersByTimeAsync(REPORT_FLUSH_INTERVAL_MS * 2);
    expect(sent(b).length > 0).toBe(sends);
    r.destroy();
  });

  it("tries a refused report once more on the next pass, then drops it", async () => {
    const b = fakeBackend();
    b.answer("send_beaconry", (a: Record<string, unknown>) => (a.m === 57 ? 0 : 1));
    const r = new EventReporter(b.deps, TEST_CONFIG);
    await r.init();
    r.report(EventCode.GATEWAY_START);
    await settle();
    expect(sent(b)).toEqual([57]);
    expect(r.pending()).toHaveLength(1); // kept first
    await vi.advanceTimersByTimeAsync(REPORT_FLUSH_INTERVAL_MS); // the next pass: second and last try
    r.report(EventCode.GATEWAY_STOP);
    await settle();
    expect(sent(b)).toEqual([57, 57, 58]);
    expect(r.pending()).toHaveLength(0);
    r.destroy();
  });

  it("a rejected send counts as refused and warns", async () => {
    const b = fakeBackend();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    b.reject("send_beaconry", "Request failed: refused");
    const r = new EventReporter(b.deps, TEST_CONFIG);
    await r.init();
    r.report(EventCode.OPEN_CHAT);
    await settle();
    expect(warn).toHaveBeenCalledWith("[EventReporter] clientevent m=60 请求失败:", "Request failed: refused");
    expect(r.pending()[0]).toMatchObject({ m: 60, retries: 1 });
    warn.mockRestore();
    r.destroy();
  });

  it("sends every queued report once at exit, whatever the answers", async () => {
    const b = fakeBackend();
    let release!: () => void;
    b.answer("send_beaconry", () => new Promise((resolve) => (release = () => resolve(0))));
    const r = new EventReporter(b.deps, TEST_CONFIG);
    await r.init();
    r.report(1); // its pass waits for the server
    await settle();
    r.report(2);
    r.report(3);
    const done = r.flushAll(); // waits for the running pass
    b.answer("send_beaconry", 0);
    release(); // 1 refused and kept
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(sent(b)).toEqual([1, 1, 2, 3]);
    expect(r.pending()).toHaveLength(0);
    r.destroy();
  });

  it("without a machine id nothing is ever sent and the exit delivery returns at once", async () => {
    const b = fakeBackend();
    b.reject("generate_nivid", "nivid library not found");
    const r = new EventReporter(b.deps, TEST_CONFIG);
    r.report(EventCode.APP_START);
    await r.flushAll();
    await vi.advanceTimersByTimeAsync(REPORT_FLUSH_INTERVAL_MS * 3);
    expect(sent(b)).toEqual([]);
    expect(r.pending()).toHaveLength(1);
    r.destroy();
  });

  it("reports the fall-back version when the version cannot be read", async () => {
    const b = fakeBackend();
    b.reject("app.version", "no");
    const r = new EventReporter(b.deps, TEST_CONFIG);
    await r.init();
    r.report(3);
    await settle();
    expect(b.callsOf("send_beaconry")[0].v).toBe("1.0.0.0");
    r.destroy();
  });
});
