// The rules of the promotional popup: its format, whether it is shown, its
// history in web storage, and the launch configuration handed to the popup
// window.

export type CloseType = "normal" | "dismiss_days" | "dismiss_forever";

export interface PopupConfig {
  image_url: string;
  click_action: { type: string; target: string };
  size: { width: number; height: number };
  close_behavior?: { type: string; dismiss_days?: number };
  rules: {
    valid_from?: string;
    valid_until?: string;
    time_windows?: { start: string; end: string }[];
    strategy?: string;
    interval_days?: number;
    max_show_count?: number;
    delay_seconds?: number | null;
  };
}

export interface PopupLaunchConfig {
  image_url: string;
  click_action: { type: string; target: string };
  size: { width: number; height: number };
  close_behavior: { type: string; dismiss_days?: number };
}

export interface PopupHistory {
  count: number;
  lastShown: string;
  dismissedForever?: boolean;
  dismissedUntil?: string;
}

export const HISTORY_KEY = "korvex-popup-history";
export const DEFAULT_DISMISS_DAYS = 7;
export const DEFAULT_DELAY_SECONDS = 3;

// The main window's own pages that a popup may open.
export const POPUP_ROUTES = ["/", "/deploy", "/dashboard", "/config", "/monitor", "/help", "/settings"];

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

/** The popup of the remote configuration when it has everything a popup needs. */
export function readPopupConfig(raw: unknown): PopupConfig | null {
  if (!isObject(raw) || !isObject(raw.rules) || !isObject(raw.size) || !isObject(raw.click_action)) return null;
  if (typeof raw.image_url !== "string") return null;
  const { width, height } = raw.size;
  if (typeof width !== "number" || typeof height !== "number" || !(width > 0) || !(height > 0)) return null;
  return raw as unknown as PopupConfig;
}

/** Pictures load only over http(s). */
export function isAllowedImage(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:";
  } catch {
    return false;
  }
}

/** An "app_route" target is one of the main window's own pages. */
export function isAllowedRoute(target: string): boolean {
  return POPUP_ROUTES.includes(target);
}

export const todayUtc = (now: Date) => now.toISOString().slice(0, 10);
const localTime = (now: Date) => `${String(now.getHours()).padStart(2, "0")}:${String(now.getMinutes()).padStart(2, "0")}`;

function daysBetween(a: string, b: string): number {
  const da = Date.parse(`${a.slice(0, 10)}T00:00:00Z`);
  const db = Date.parse(`${b.slice(0, 10)}T00:00:00Z`);
  if (Number.isNaN(da) || Number.isNaN(db)) return Number.POSITIVE_INFINITY;
  return Math.floor(Math.abs(db - da) / 86_400_000);
}

/** Whether the popup is shown now, given its history and whether it was shown in this run. */
export function shouldShowPopup(popup: PopupConfig, history: PopupHistory | null, shownThisRun: boolean, now = new Date()): boolean {
  const rules = popup.rules ?? {};
  const today = todayUtc(now);
  if (rules.valid_from && today < rules.valid_from) return false;
  if (rules.valid_until && today > rules.valid_until) return false;
  if (Array.isArray(rules.time_windows) && rules.time_windows.length > 0) {
    const t = localTime(now);
    if (!rules.time_windows.some((w) => w.start <= t && t <= w.end)) return false;
  }
  if (!history) return true;
  if (history.dismissedForever === true) return false;
  if (history.dismissedUntil && today <= history.dismissedUntil) return false;
  switch (rules.strategy) {
    case "once":
      if (history.count > 0) return false;
      break;
    case "daily":
      if (history.lastShown.slice(0, 10) === today) return false;
      break;
    case "every_launch":
      if (shownThisRun) return false;
      break;
    case "interval_days":
      if (rules.interval_days && daysBetween(history.lastShown, today) < rules.interval_days) return false;
      break;
  }
  if ((rules.max_show_count ?? 0) > 0 && history.count >= (rules.max_show_count ?? 0)) return false;
  return true;
}

const isRecord = (v: unknown): v is PopupHistory => isObject(v) && typeof v.count === "number" && typeof v.lastShown === "string";

/** The stored history: the record itself, or the latest record among an object's members. */
export function parseHistory(text: string | null): PopupHistory | null {
  if (!text) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (isRecord(v)) return v;
  if (!isObject(v)) return null;
  const records = Object.values(v).filter(isRecord);
  if (records.length === 0) return null;
  return records.reduce((a, b) => (b.lastShown > a.lastShown ? b : a));
}

export function readHistory(): PopupHistory | null {
  try {
    return parseHistory(localStorage.getItem(HISTORY_KEY));
  } catch {
    return null;
  }
}

export function writeHistory(h: PopupHistory): void {
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(h));
  } catch {
    // storage refused: the show is not remembered
  }
}

/** The UTC date `days` calendar days after `now`. */
export function dismissUntil(now: Date, days: number): string {
  const d = new Date(now.getTime());
  d.setUTCDate(d.getUTCDate() + days);
  return todayUtc(d);
}

export function launchConfig(p: PopupConfig): PopupLaunchConfig {
  return {
    image_url: p.image_url,
    click_action: p.click_action,
    size: p.size,
    close_behavior: p.close_behavior ?? { type: "normal" },
  };
}

/** JSON, UTF-8, standard Base64, then percent-encoded for a query value. */
export function encodeLaunchConfig(c: PopupLaunchConfig): string {
  const bytes = new TextEncoder().encode(JSON.stringify(c));
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return encodeURIComponent(btoa(bin));
}

/** The launch configuration of a popup page's hash, null when it cannot be decoded, undefined when absent. */
export function decodeLaunchConfig(hash: string): PopupLaunchConfig | null | undefined {
  const q = hash.indexOf("?");
  if (q < 0) return undefined;
  const param = new URLSearchParams(hash.slice(q + 1)).get("config");
  if (param === null) return undefined;
  try {
    const bin = atob(param);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const v = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    if (!isObject(v) || typeof v.image_url !== "string" || !isObject(v.click_action) || !isObject(v.size)) return null;
    return v as unknown as PopupLaunchConfig;
  } catch {
    return null;
  }
}

/** The window's place and size: bottom right of the screen, never larger than it. */
export function popupGeometry(size: { width: number; height: number }, screen: { width: number; height: number }) {
  const width = Math.max(1, Math.min(Math.round(size.width), Math.round(screen.width) - 32));
  const height = Math.max(1, Math.min(Math.round(size.height), Math.round(screen.height) - 96));
  return { width, height, x: Math.max(0, screen.width - width - 16), y: Math.max(0, screen.height - height - 48) };
}

export function dismissDaysOf(c: { dismiss_days?: number } | undefined): number {
  const n = c?.dismiss_days;
  return typeof n === "number" && n > 0 ? Math.floor(n) : DEFAULT_DISMISS_DAYS;
}
