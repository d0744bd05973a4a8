// The measurement interface that screens call: maker event reports by
// numeric code and named analytics events. Both never wait, never fail and
// never show anything. Until the measurement is built they go to a sink that
// drops them; tests install a recording sink.

export const EventCode = {
  INSTALL: 1, UNINSTALL: 2, APP_START: 3, APP_EXIT: 4, ENTER_DASHBOARD: 5, ENTER_DEPLOY: 13, START_DEPLOY: 14,
  DEPLOY_ENV_CHECK_START: 15, DEPLOY_ENV_CHECK_DONE: 16, DEPLOY_ENV_CHECK_FAIL: 17, CHECK_NODE_INSTALLED: 18,
  CHECK_NODE_NOT_INSTALLED: 19, CHECK_KORVEX_INSTALLED: 20, DEPLOY_NET_CHECK_START: 21, DEPLOY_NET_CHECK_DONE: 22,
  DEPLOY_NET_CHECK_FAIL: 23, OFFICIAL_SPEED_LT_200KB: 24, OFFICIAL_SPEED_GE_200KB: 25, CDN_SPEED_LT_1MB: 26,
  CDN_SPEED_GE_1MB: 27, DOWNLOAD_USE_OFFICIAL: 28, DOWNLOAD_USE_CDN: 29, DEPLOY_CDN_MANIFEST_OK: 30,
  DEPLOY_CDN_MANIFEST_FAIL: 31, CDN_DOWNLOAD_OK: 32, CDN_DOWNLOAD_FAIL: 33, DEPLOY_NODE_DL_START: 34,
  DEPLOY_NODE_DL_DONE: 35, DEPLOY_NODE_DL_FAIL: 36, DEPLOY_KORVEX_DL_START: 37, DEPLOY_KORVEX_DL_DONE: 38,
  DEPLOY_KORVEX_DL_FAIL: 39, DEPLOY_DEPS_DL_DONE: 40, DEPLOY_DEPS_DL_FAIL: 41, DEPLOY_INSTALL_START: 42,
  DEPLOY_INSTALL_DONE: 43, DEPLOY_INSTALL_FAIL: 44, DEPLOY_NPM_START: 45, DEPLOY_NPM_DONE: 46, DEPLOY_NPM_FAIL: 47,
  DEPLOY_CONFIG_SUBMIT: 48, DEPLOY_CONFIG_SKIP: 49, DEPLOY_HEALTH_START: 50, DEPLOY_HEALTH_PASS: 51,
  DEPLOY_HEALTH_FAIL: 52, DEPLOY_COMPLETE: 53, DEPLOY_CANCEL: 54, DEPLOY_FAIL: 56, GATEWAY_START: 57,
  GATEWAY_STOP: 58, GATEWAY_RESTART: 59, OPEN_CHAT: 60, SELECT_AI_PROVIDER: 61, VERIFY_API: 62, SAVE_AI_MODEL: 63,
  OPEN_HELP: 64, OPEN_CUSTOMER_SERVICE: 65, OPEN_WEBSITE: 66, OPEN_GUIDE: 67, REDEPLOY: 68, SAVE_CONFIG: 69,
  UPGRADE_CHECK: 70, UPGRADE_FOUND: 71, UPGRADE_START: 72, UPGRADE_DONE: 73, UPGRADE_FAIL: 74, UPGRADE_SKIP: 75,
  DEPLOY_ROUTE_FALLBACK_OFFICIAL_TO_CDN_NODE: 88, DEPLOY_ROUTE_FALLBACK_OFFICIAL_TO_CDN_KORVEX: 89,
  INSTALLER_LAUNCH: 106, INSTALLER_START: 107, POPUP_CONFIG_FETCH: 108, POPUP_SHOW: 109, POPUP_CLICK: 110,
  POPUP_CLOSE: 111, POPUP_DISMISS: 112, POPUP_CONFIG_FAIL: 113, DEPLOY_SHELL_INTEGRATION_AUTO_DONE: 115,
  SHELL_INTEGRATION_FAIL: 118, OPEN_TERMINAL: 119, ENTER_CHANNELS: 120, CHANNEL_ADD_SUCCESS: 121,
  CHANNEL_ADD_FAIL: 122, CHANNEL_REMOVE_SUCCESS: 123, CHANNEL_REMOVE_FAIL: 124, CHANNEL_VIEW_LOGS: 125,
  CHANNEL_PLUGIN_INSTALL_SUCCESS: 126, CHANNEL_PLUGIN_INSTALL_FAIL: 127, ENTER_SKILL_MARKET: 128, SKILL_SEARCH: 129,
  SKILL_DETAIL_VIEW: 130, SKILL_INSTALL_START: 131, SKILL_SEARCH_NO_RESULT: 132, CHANNEL_ADD_QQBOT_SUCCESS: 133,
  CHANNEL_ADD_QQBOT_FAIL: 134, CHANNEL_ADD_WECHATBOT_SUCCESS: 135, CHANNEL_ADD_WECHATBOT_FAIL: 136,
  CHANNEL_ADD_DINGTALK_SUCCESS: 137, CHANNEL_ADD_DINGTALK_FAIL: 138, CHANNEL_ADD_FEISHU_SUCCESS: 139,
  CHANNEL_ADD_FEISHU_FAIL: 140, CHANNEL_ADD_WECOM_SUCCESS: 141, CHANNEL_ADD_WECOM_FAIL: 142,
  CHANNEL_CLICK_QQBOT: 143, CHANNEL_CLICK_WECHATBOT: 144, CHANNEL_CLICK_DINGTALK: 145, CHANNEL_CLICK_FEISHU: 146,
  CHANNEL_CLICK_WECOM: 147,
} as const;
export type EventCodeName = keyof typeof EventCode;
export type EventCodeValue = (typeof EventCode)[EventCodeName];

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
