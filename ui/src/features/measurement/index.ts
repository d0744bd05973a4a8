// The measurement interface that screens call: maker event reports by
// numeric code and named analytics events. Both never wait, never fail and
// never show anything. The main window's page installs the real measurement
// (installMeasurement); elsewhere, and in tests that do not record, they go
// to a sink that drops them.

import { APP_CONFIG } from "@/config/app-config";
import { getVersion } from "@/bridge";
import { call } from "@/api";
import { EventCode, type EventCodeValue } from "./codes";
import type { MeasurementConfig } from "./types";

export { EventCode, type EventCodeName, type EventCodeValue } from "./codes";

export type EventParams = Record<string, string | number | boolean>;

/** Where reports and events go. */
export interface MeasurementSink {
  /** Queues a maker event report. */
  report(code: number): void;
  /** Queues the online report (kind "act"). */
  reportOnline(count: number): void;
  /** Records a named analytics event. */
  track(name: string, params?: EventParams): void;
  /** Records the interface language for later events. */
  setLocale(language: string): void;
  /** Delivers what the event reporter holds; never rejects. */
  flushReports(): Promise<void>;
  /** Delivers what the analytics hub holds; never rejects. */
  flushAnalytics(): Promise<void>;
  /** Starts the measurement (the page's global start-up calls it once). */
  start(): void;
  /** Ends it when the global start-up is torn down. */
  stop?(): void;
}

const noop: MeasurementSink = {
  report() {},
  reportOnline() {},
  track() {},
  setLocale() {},
  flushReports: () => Promise.resolve(),
  flushAnalytics: () => Promise.resolve(),
  start() {},
};

let sink: MeasurementSink = noop;

/** Installs the sink behind the functions below (the measurement module, or a test's recorder). */
export function setMeasurementSink(next: MeasurementSink | null): void {
  sink = next ?? noop;
}

/** The time the page started loading, in milliseconds since the epoch. */
export const PAGE_START_TIME = Date.now();

function guard(fn: () => void): void {
  try {
    fn();
  } catch (e) {
    console.error("[Analytics]", e);
  }
}

export function reportEvent(code: EventCodeValue | number): void {
  guard(() => sink.report(code));
}

export function reportOnline(count = 1): void {
  guard(() => sink.reportOnline(count));
}

export function trackEvent(name: string, params?: EventParams): void {
  guard(() => sink.track(name, params));
}

export function setAnalyticsLocale(language: string): void {
  guard(() => sink.setLocale(language));
}

export function startMeasurement(): void {
  guard(() => sink.start());
}

export function stopMeasurement(): void {
  guard(() => sink.stop?.());
}

async function safe(p: () => Promise<void>): Promise<void> {
  try {
    await p();
  } catch (e) {
    console.error("[Analytics]", e);
  }
}

/** Flushes the event reporter and the analytics hub together; never rejects. */
export async function flush(): Promise<void> {
  await Promise.all([safe(() => sink.flushReports()), safe(() => sink.flushAnalytics())]);
}

export const flushReports = () => safe(() => sink.flushReports());
export const flushAnalytics = () => safe(() => sink.flushAnalytics());

/** The exit never waits longer than this for measurement. */
export const EXIT_FLUSH_LIMIT_MS = 3_000;

/** Flushes both channels, waiting at most `limitMs`; never rejects. */
export async function flushWithin(limitMs: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  await Promise.race([flush(), limit]);
  clearTimeout(timer);
}

/** The exit's measurement, after the main window is hidden: the APP_EXIT
 * report and the "app_exit" event, then both channels deliver for at most
 * EXIT_FLUSH_LIMIT_MS. Never rejects. */
export async function measureExit(): Promise<void> {
  reportEvent(EventCode.APP_EXIT);
  trackEvent("app_exit", { session_duration_ms: Date.now() - PAGE_START_TIME });
  await flushWithin(EXIT_FLUSH_LIMIT_MS);
}

/** The configuration the measurement reads, at the time of use. */
const pageMeasurementConfig: MeasurementConfig = {
  get ga4() {
    return { measurementId: APP_CONFIG.ga4.measurementId, apiSecret: APP_CONFIG.ga4.apiSecret };
  },
  get appId() {
    return APP_CONFIG.ids.appId;
  },
  get defaultUnionId() {
    return APP_CONFIG.ids.defaultUnionId;
  },
  get edition() {
    return APP_CONFIG.edition;
  },
  get defaultLanguage() {
    return APP_CONFIG.i18n.defaultLanguage;
  },
};

type MeasurementModule = typeof import("./measurement");

/**
 * A sink that keeps every call until the real one is at hand, then hands
 * them to it in order; flushes wait for it. `settle(null)` (the real one
 * could not be had) drops what was kept.
 */
function pendingSink(): { sink: MeasurementSink; settle(next: MeasurementSink | null): void } {
  const kept: ((s: MeasurementSink) => void)[] = [];
  let settled: ((s: MeasurementSink | null) => void) | null = null;
  const ready = new Promise<MeasurementSink | null>((resolve) => (settled = resolve));
  const keep = (call: (s: MeasurementSink) => void) => void kept.push(call);
  const later = (flush: (s: MeasurementSink) => Promise<void>) => ready.then((s) => (s ? flush(s) : undefined));
  return {
    sink: {
      report: (code) => keep((s) => s.report(code)),
      reportOnline: (count) => keep((s) => s.reportOnline(count)),
      track: (name, params) => keep((s) => s.track(name, params)),
      setLocale: (language) => keep((s) => s.setLocale(language)),
      flushReports: () => later((s) => s.flushReports()),
      flushAnalytics: () => later((s) => s.flushAnalytics()),
      start: () => keep((s) => s.start()),
      stop: () => keep((s) => s.stop?.()),
    },
    settle(next) {
      for (const call of kept.splice(0)) {
        if (next) guard(() => call(next));
      }
      settled?.(next);
    },
  };
}

/**
 * Installs the real measurement: the main window's page calls it once at
 * load. Its code is a chunk of its own, fetched once `when` resolves (the
 * first screen on screen); what the page reports until it is in place is kept
 * and handed to it.
 */
export function installMeasurement(
  when: Promise<unknown> = Promise.resolve(),
  load: () => Promise<Pick<MeasurementModule, "Measurement" | "measurementSink">> = () => import("./measurement"),
): Promise<void> {
  const pending = pendingSink();
  setMeasurementSink(pending.sink);
  return when.then(load).then(
    ({ Measurement, measurementSink }) => {
      const m = new Measurement(
        {
          invoke: call,
          getVersion,
          storage: () => (typeof window === "undefined" ? undefined : window.localStorage),
          now: () => Date.now(),
        },
        pageMeasurementConfig,
      );
      const real = measurementSink(m);
      // A sink installed in the meantime (a test's recorder) stays.
      if (sink === pending.sink) setMeasurementSink(real);
      pending.settle(real);
    },
    (e: unknown) => {
      console.error("[Analytics] measurement not loaded", e);
      if (sink === pending.sink) setMeasurementSink(null);
      pending.settle(null);
    },
  );
}

/** A sink that records everything, for tests: `const m = recordMeasurement(); ... m.reports, m.events`. */
export function recordMeasurement() {
  const rec = {
    reports: [] as number[],
    events: [] as { name: string; params?: EventParams }[],
    locales: [] as string[],
    flushes: 0,
    sink: {
      report: (code: number) => void rec.reports.push(code),
      reportOnline: () => {},
      track: (name: string, params?: EventParams) => void rec.events.push(params === undefined ? { name } : { name, params }),
      setLocale: (l: string) => void rec.locales.push(l),
      flushReports: async () => void rec.flushes++,
      flushAnalytics: async () => {},
      start: () => {},
    } as MeasurementSink,
    stop: () => setMeasurementSink(null),
  };
  setMeasurementSink(rec.sink);
  return rec;
}
