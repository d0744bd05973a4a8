// The page's measurement: the analytics hub with its GA4 provider and the
// maker's event reporter, with the start-up, exit and teardown steps that
// concern both.

import { Analytics } from "./analytics";
import { Ga4Provider } from "./ga4";
import { EventCode } from "./codes";
import { EventReporter } from "./reporter";
import type { MeasurementSink } from "./index";
import type { MeasurementConfig, MeasurementDeps, Params } from "./types";

export const FIRST_LAUNCH_KEY = "korvex-analytics-launched";

export class Measurement {
  readonly analytics: Analytics;
  readonly reporter: EventReporter;

  constructor(
    private readonly deps: MeasurementDeps,
    private readonly config: MeasurementConfig,
  ) {
    this.analytics = new Analytics(deps, config);
    this.reporter = new EventReporter(deps, config);
  }

  track(name: string, params?: Params): void {
    this.analytics.track(name, params);
  }

  report(code: number): void {
    this.reporter.report(code);
  }

  setLocale(code: string): void {
    this.analytics.setLocale(code);
  }

  /** Creates the GA4 provider and initialises the hub with it. Without a
   * measurement id and API secret there is no provider: nothing is sent. */
  initAnalytics(): Promise<void> {
    const ga4 = { ...this.config.ga4 };
    const providers = ga4.measurementId && ga4.apiSecret ? [new Ga4Provider(this.deps.invoke, ga4)] : [];
    return this.analytics.init(providers);
  }

  /** The start-up steps, once when the main window's root is mounted. */
  async start(): Promise<void> {
    const firstLaunch = this.readStorage(FIRST_LAUNCH_KEY) === null;
    void this.reporter.init().then(() => {
      this.reporter.report(EventCode.APP_START);
      this.reporter.reportOnline(1);
    });
    try {
      await this.initAnalytics();
    } catch {
      return; // analytics stays off for this page; the next launch counts as first again
    }
    this.track("app_start", { is_first_launch: firstLaunch });
    if (firstLaunch) this.writeStorage(FIRST_LAUNCH_KEY, "1");
  }

  /** Teardown of the start-up component. */
  async stop(): Promise<void> {
    this.reporter.destroy();
    await this.analytics.flush();
    this.analytics.destroy();
  }

  private readStorage(key: string): string | null {
    try {
      return this.deps.storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private writeStorage(key: string, value: string): void {
    try {
      this.deps.storage()?.setItem(key, value);
    } catch {
      // web storage may be unavailable
    }
  }
}

/** The sink behind the page's measurement functions. */
export function measurementSink(m: Measurement): MeasurementSink {
  return {
    report: (code) => m.report(code),
    reportOnline: (count) => m.reporter.reportOnline(count),
    track: (name, params) => m.track(name, params),
    setLocale: (language) => m.setLocale(language),
    flushReports: () => m.reporter.flushAll(),
    flushAnalytics: () => m.analytics.flush(),
    start: () => void m.start(),
    stop: () => void m.stop(),
  };
}
