// Texts of durations, byte amounts and shares shown by the dashboard and the
// monitor page.

import { msg, type MessageKey } from "@/i18n";

export interface KeyedText {
  key: MessageKey;
  params: Record<string, number>;
}

/** One unit of a duration: the singular key for 1 ("1 minute"), else the plural one. */
function unit(n: number, one: MessageKey, many: MessageKey, name: string): KeyedText {
  return { key: n === 1 ? one : many, params: { [name]: n } };
}

/** The uptime as one or two units with their numbers ("1 hour 0 minutes"), largest first; shown joined by a blank. */
export function formatUptime(seconds: number): KeyedText[] {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const d = () => unit(days, msg("dashboard.n_day"), msg("dashboard.n_days"), "days");
  const h = () => unit(hours, msg("dashboard.n_hour"), msg("dashboard.n_hours"), "hours");
  const m = () => unit(minutes, msg("dashboard.n_minute"), msg("dashboard.n_minutes"), "minutes");
  if (days > 0) return [d(), h()];
  if (hours > 0) return [h(), m()];
  if (minutes > 0) return [m()];
  return [unit(s, msg("dashboard.n_second"), msg("dashboard.n_seconds"), "seconds")];
}

/** The uptime's text in the current language; nothing when there is no uptime (the gateway is not running). */
export function uptimeText(t: (key: MessageKey, params: Record<string, number>) => string, seconds: number | null): string {
  return seconds === null ? "" : formatUptime(seconds).map((p) => t(p.key, p.params)).join(" ");
}

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** "1.5 KB": the largest unit of 1,024 that keeps the value at 1 or more, two
 * decimals at most. Zero, negative and non-numeric amounts give "0 B"; amounts
 * beyond the last unit stay in TB. */
export function formatBytes(bytes: unknown): string {
  const n = typeof bytes === "number" ? bytes : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  const i = Math.min(Math.max(Math.floor(Math.log(n) / Math.log(1024)), 0), UNITS.length - 1);
  const value = Math.round((n / 1024 ** i) * 100) / 100;
  return `${value} ${UNITS[i]}`;
}

/** used / total as a percentage clamped to 0..100; null when there is no total to divide by. */
export function share(used: number, total: number): number | null {
  if (!Number.isFinite(used) || !Number.isFinite(total) || total <= 0) return null;
  return Math.min(Math.max((used / total) * 100, 0), 100);
}

/** A percentage with one decimal and "%"; "--" when there is none. */
export function percentText(value: number | null): string {
  return value === null || !Number.isFinite(value) ? "--" : `${value.toFixed(1)}%`;
}

/** The width of a bar for a percentage (an empty bar when there is none). */
export function barWidth(value: number | null): string {
  if (value === null || !Number.isFinite(value)) return "0%";
  return `${Math.min(Math.max(value, 0), 100)}%`;
}
