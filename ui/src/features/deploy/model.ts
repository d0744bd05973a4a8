// The deploy wizard's fixed tables and its arithmetic: steps, sizes, the
// free-disk gate, install-path handling, progress and the log list.

import type { DeployLogEvent } from "../../i18n";

export type StepId = 1 | 2 | 3 | 4 | 5 | 6;
export type StepStatus = "pending" | "running" | "success" | "failed";
export type RunStatus = "idle" | "running" | "failed" | "success";

export interface DeployStep {
  id: StepId;
  nameKey: string;
  /** Overall percentage once the step is done (the table's literal numbers). */
  endPercent: number;
}

export const DEPLOY_STEPS: readonly DeployStep[] = [
  { id: 1, nameKey: "deploy.step_env_check", endPercent: 16.67 },
  { id: 2, nameKey: "deploy.step_download", endPercent: 33.34 },
  { id: 3, nameKey: "deploy.step_install", endPercent: 50 },
  { id: 4, nameKey: "deploy.step_config", endPercent: 66.67 },
  { id: 5, nameKey: "deploy.step_health_check", endPercent: 83.34 },
  { id: 6, nameKey: "deploy.step_complete", endPercent: 100 },
];

/** Percentage points that one step is worth. */
export const STEP_WEIGHT = 16.67;

export const endPercentOf = (id: StepId): number => DEPLOY_STEPS[id - 1].endPercent;

export const GIB = 1024 ** 3;
export const MIN_FREE_DISK_BYTES = 2 * GIB;

/** The leaf folder every installation lives in; clean-up removes folders by it. */
export const INSTALL_LEAF = "vnqkorvex";

export function formatSize(n: number): string {
  if (n >= GIB) return `${(n / GIB).toFixed(1)} GB`;
  if (n >= 1024 ** 2) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024).toFixed(1)} KB`;
}

export function formatSpeed(kbps: number): string {
  if (kbps >= 1024) return `${(kbps / 1024).toFixed(1)} MB/s`;
  return `${kbps.toFixed(0)} KB/s`;
}

/** A text to show: a catalogue key with parameters, or a literal text. */
export type Text = { key: string; params?: Record<string, unknown>; fallback?: string } | { text: string };

/** The gate before a run: an error text when the free space is below the minimum. */
export function diskGateError(free: number): Text | null {
  if (free >= MIN_FREE_DISK_BYTES) return null;
  return {
    key: "deploy.disk_insufficient",
    params: { required: formatSize(MIN_FREE_DISK_BYTES), available: formatSize(free) },
  };
}

/** Ends a path in the installation leaf folder: trailing separators go, and
 * "vnqkorvex" is appended unless it already is the last component. */
export function normalizeInstallPath(p: string): string {
  const stripped = p.replace(/[/\\]+$/, "");
  const parts = stripped.split(/[/\\]/);
  if (parts[parts.length - 1] === INSTALL_LEAF) return stripped;
  const sep = stripped.includes("\\") ? "\\" : "/";
  return `${stripped}${sep}${INSTALL_LEAF}`;
}

export interface DiskEntry {
  free_bytes: number;
  mount_point: string;
  total_bytes: number;
}

export interface DiskInfo {
  total: number;
  free: number;
}

/** Parses the text of get_disk_info; throws on anything but an array of disks. */
export function parseDiskList(text: string): DiskEntry[] {
  const value: unknown = JSON.parse(text);
  if (!Array.isArray(value)) throw new Error("disk list is not an array");
  return value.filter(
    (d): d is DiskEntry =>
      d !== null &&
      typeof d === "object" &&
      typeof d.mount_point === "string" &&
      typeof d.free_bytes === "number" &&
      typeof d.total_bytes === "number",
  );
}

function containsPath(mount: string, path: string): boolean {
  if (mount === "/") return path.startsWith("/");
  const m = mount.replace(/\/+$/, "");
  return path === m || path.startsWith(`${m}/`);
}

/**
 * The disk that holds the install path. A POSIX path lies on the mount point
 * that contains it most closely; a drive-letter path on the first disk whose
 * mount point begins it. Without a match, the disk with the most free space.
 */
export function chooseDisk(list: readonly DiskEntry[], installPath: string): DiskEntry | undefined {
  if (list.length === 0) return undefined;
  if (installPath.startsWith("/")) {
    let best: DiskEntry | undefined;
    for (const d of list) {
      if (!d.mount_point.startsWith("/") || !containsPath(d.mount_point, installPath)) continue;
      if (!best || d.mount_point.length > best.mount_point.length) best = d;
    }
    return best ?? list[0];
  }
  return list.find((d) => d.mount_point !== "/" && installPath.startsWith(d.mount_point)) ?? list[0];
}

/** The install path offered when the wizard opens, from the disk with the most free space. */
export function installPathForDisk(first: DiskEntry, home: string | null): string {
  if (first.mount_point.startsWith("/")) return `${home ?? "/tmp"}/${INSTALL_LEAF}`;
  return `${home ?? first.mount_point}\\${INSTALL_LEAF}`;
}

/** The install path when the disk list cannot be read. */
export function fallbackInstallPath(home: string, windows: boolean): string {
  if (!home) return INSTALL_LEAF;
  return `${home}${windows ? "\\" : "/"}${INSTALL_LEAF}`;
}

export const FALLBACK_DISK_INFO: DiskInfo = { total: 500 * GIB, free: 200 * GIB };

// ---- progress ------------------------------------------------------------

export interface DownloadTally {
  completedBytes: number;
  currentFileSize: number;
  totalBytes: number;
}

export interface ProgressEvent {
  step: number;
  percent: number;
  speed_kbps: number;
}

export interface ProgressState {
  overallPercent: number;
  downloadPercent: number;
  extractionPercent: number;
  speedText: string;
}

/** Folds one "deploy:progress" event into the bars; no bar ever moves back. */
export function applyProgress(state: ProgressState, ev: ProgressEvent, tally: DownloadTally): ProgressState {
  const percent = Number.isFinite(ev.percent) ? ev.percent : 0;
  if (ev.step === 3) {
    return {
      ...state,
      extractionPercent: Math.max(state.extractionPercent, percent),
      overallPercent: Math.max(state.overallPercent, Math.min(33.34 + (percent / 100) * STEP_WEIGHT, 50)),
    };
  }
  const speed = Number.isFinite(ev.speed_kbps) ? ev.speed_kbps : 0;
  const total = tally.totalBytes > 0 ? tally.totalBytes : 1;
  const d = Math.min(((tally.completedBytes + (tally.currentFileSize * percent) / 100) / total) * 100, 100);
  return {
    ...state,
    speedText: `${(speed / 1024).toFixed(2)} MB/s`,
    downloadPercent: Math.max(state.downloadPercent, d),
    overallPercent: Math.max(state.overallPercent, Math.min((ev.step - 1) * STEP_WEIGHT + (d / 100) * STEP_WEIGHT, 100)),
  };
}

/** The log keeps the last 200 lines before each new one: at most 201. */
export const LOG_KEEP = 200;

export function appendLogLine(lines: readonly DeployLogEvent[], line: DeployLogEvent): DeployLogEvent[] {
  const kept = lines.length > LOG_KEEP ? lines.slice(lines.length - LOG_KEEP) : lines.slice();
  kept.push(line);
  return kept;
}

/** The platform name that shell-integration reports carry. */
export function normalizePlatformName(os: string | undefined, browserPlatform = ""): string {
  const text = (os || browserPlatform || "unknown").toLowerCase();
  if (text.includes("win")) return "windows";
  if (text.includes("mac") || text.includes("darwin")) return "macos";
  if (text.includes("linux")) return "linux";
  return text || "unknown";
}
