// Texts of durations, byte amounts and shares shown by the dashboard and the
// monitor page.

import { msg, type MessageKey } from "@/i18n";

export interface KeyedText {
  key: MessageKey;
  params: Record<string, number>;
}

/** The uptime as a message key with its numbers ("1 hours 0 minutes"). */
export function formatUptime(seconds: number): KeyedText {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days > 0) return { key: msg("dashboard.days_hours"), params: { days, hours } };
  if (hours > 0) return { key: msg("dashboard.hours_minutes"), params: { hours, minutes } };
  if (minutes > 0) return { key: msg("dashboard.n_minutes"), params: { minutes } };
  return { key: msg("dashboard.n_seconds"), params: { seconds: s } };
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
