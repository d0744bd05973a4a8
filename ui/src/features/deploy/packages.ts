// The maker's file manifest as the wizard reads it, the download routes and
// the archives: names, addresses, digests and planned sizes.

import { packageKeysFor } from "@/config/platform";

export interface Platform {
  os: string;
  arch: string;
}

/** Used when the platform cannot be detected. */
export const FALLBACK_PLATFORM: Platform = { os: "macos", arch: "arm64" };

export interface PackageEntry {
  url?: unknown;
  size?: unknown;
  sha256?: unknown;
}

interface Section {
  version?: unknown;
  packages?: Record<string, PackageEntry | undefined>;
}

export interface CdnManifest {
  node?: Section;
  korvex?: Section;
  korvex_deps?: Section;
}

export const DEFAULT_NODE_VERSION = "24.2.0";
export const DEFAULT_KORVEX_VERSION = "2026.3.1";
export const DEFAULT_NODE_SIZE = 30_000_000;
export const DEFAULT_KORVEX_SIZE = 10_000_000;
export const DEFAULT_DEPS_SIZE = 50_000_000;

/** Parses the manifest text; anything but a JSON object is refused. */
export function parseManifest(text: string): CdnManifest {
  const value: unknown = JSON.parse(text);
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw new Error("manifest is not an object");
  return value as CdnManifest;
}

const section = (m: CdnManifest | null | undefined, name: keyof CdnManifest): Section | undefined => {
  const s = m?.[name];
  return s && typeof s === "object" ? s : undefined;
};

/** A version text from the manifest as it may appear in a file name: missing,
 * empty, or holding "/", "\" or ":" gives the default. */
export function fileVersionText(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" && !/[/\\:]/.test(value) ? value : fallback;
}

export interface Versions {
  node: string;
  korvex: string;
  deps: string;
}

export function versionsOf(m: CdnManifest | null | undefined): Versions {
  const node = fileVersionText(section(m, "node")?.version, DEFAULT_NODE_VERSION);
  const korvex = fileVersionText(section(m, "korvex")?.version, DEFAULT_KORVEX_VERSION);
  const deps = fileVersionText(section(m, "korvex_deps")?.version, korvex);
  return { node, korvex, deps };
}

/** The detail of the manifest check: the versions as the manifest gives them. */
export function manifestSummary(m: CdnManifest): string {
  const v = (s: Section | undefined) => (typeof s?.version === "string" && s.version !== "" ? s.version : "?");
  return `Node v${v(section(m, "node"))}, Korvex v${v(section(m, "korvex"))}`;
}

export { packageKeysFor };

export interface Package {
  url?: string;
  size?: number;
  sha256?: string;
}

function pick(m: CdnManifest | null | undefined, name: keyof CdnManifest, key: string): Package | undefined {
  const packages = section(m, name)?.packages;
  const raw = packages && typeof packages === "object" ? packages[key] : undefined;
  if (!raw || typeof raw !== "object") return undefined;
  return {
    url: typeof raw.url === "string" && raw.url !== "" ? raw.url : undefined,
    size: typeof raw.size === "number" && Number.isFinite(raw.size) && raw.size >= 0 ? raw.size : undefined,
    sha256: typeof raw.sha256 === "string" && raw.sha256 !== "" ? raw.sha256 : undefined,
  };
}

export interface ManifestPackages {
  node?: Package;
  korvex?: Package;
  deps?: Package;
}

export function packagesFor(m: CdnManifest | null | undefined, p: Platform): ManifestPackages {
  const keys = packageKeysFor(p);
  return { node: pick(m, "node", keys.node), korvex: pick(m, "korvex", keys.korvex), deps: pick(m, "korvex_deps", keys.node) };
}

export function archiveExtensionOf(url: string | undefined, fallback: string): string {
  if (!url) return fallback;
  if (url.endsWith(".tar.gz") || url.endsWith(".tgz")) return "tar.gz";
  if (url.endsWith(".tar.zst")) return "tar.zst";
  if (url.endsWith(".zip")) return "zip";
  return fallback;
}

/** The archive format of the official Node.js distribution for a platform. */
export const officialNodeExtension = (p: Platform): string => (p.os === "windows" ? "zip" : "tar.gz");

/** Address of a Node.js archive on the official distribution site. */
export function officialNodeUrl(origin: string, p: Platform, version = DEFAULT_NODE_VERSION): string {
  const os = p.os === "macos" ? "darwin" : p.os === "linux" ? "linux" : "win";
  return `${origin}/dist/v${version}/node-v${version}-${os}-${p.arch}.${officialNodeExtension(p)}`;
}

/** What the CDN speed test downloads: the Korvex package, else the Node.js package, else the default Korvex path. */
export function cdnProbeUrl(cdnBase: string, p: Platform, m: CdnManifest | null | undefined): string {
  const pk = packagesFor(m, p);
  if (pk.korvex?.url) return cdnBase + pk.korvex.url;
  if (pk.node?.url) return cdnBase + pk.node.url;
  return `${cdnBase}korvex/korvex-${versionsOf(m).korvex}.tar.gz`;
}

export type Route = "cdn" | "official" | "none";

export interface SpeedResult {
  reachable: boolean;
  speed_kbps: number;
}

export function chooseInstallStrategy(official: SpeedResult, cdn: SpeedResult): Route {
  if (cdn.reachable && cdn.speed_kbps > official.speed_kbps) return "cdn";
  if (official.reachable && official.speed_kbps > 0) return "official";
  if (cdn.reachable) return "cdn";
  if (official.reachable) return "official";
  return "none";
}

/** Whether the download card shows the CDN note: only while the CDN is the
 * route in use (the CDN route, or a download that fell back to the CDN), and
 * only when the CDN answered the speed test. */
export function cdnNoteShown(network: { cdnReachable: boolean; cdnSpeedKbps: number; installStrategy: string } | null, statusKey: string): boolean {
  if (!network?.cdnReachable || !(network.cdnSpeedKbps > 0)) return false;
  if (statusKey.endsWith("_cdn")) return true;
  return network.installStrategy === "cdn" && !statusKey.endsWith("_official");
}

/** How much faster the CDN is, for the note on the download card. */
export function cdnTimesFaster(officialKbps: number, cdnKbps: number): number {
  if (officialKbps > 0 && cdnKbps > officialKbps) return Math.max(2, Math.round(cdnKbps / officialKbps));
  return 3;
}

// ---- archives ------------------------------------------------------------

export type ArchiveKind = "node" | "korvex" | "deps";

/** File names of the three archives in the downloads folder. */
export function archiveNames(m: CdnManifest | null | undefined, p: Platform, nodeRoute: "cdn" | "official"): Record<ArchiveKind, string> {
  const v = versionsOf(m);
  const pk = packagesFor(m, p);
  const nodeExt = nodeRoute === "official" ? officialNodeExtension(p) : archiveExtensionOf(pk.node?.url, officialNodeExtension(p));
  return {
    node: `node-v${v.node}.${nodeExt}`,
    korvex: `korvex-${v.korvex}.${archiveExtensionOf(pk.korvex?.url, "tar.gz")}`,
    deps: `korvex-deps-${v.deps}.${archiveExtensionOf(pk.deps?.url, "tar.gz")}`,
  };
}

export const downloadsPath = (installPath: string, name: string): string => `${installPath}/downloads/${name}`;

export interface PlannedSizes {
  node: number;
  korvex: number;
  /** The dependency archive's weight on the CDN route (only when it has an address). */
  depsCdn: number;
  /** Its weight on the official route: the manifest's size, 0 when none. */
  depsOfficial: number;
}

export function plannedSizes(pk: ManifestPackages): PlannedSizes {
  return {
    node: pk.node?.size ?? DEFAULT_NODE_SIZE,
    korvex: pk.korvex?.size ?? DEFAULT_KORVEX_SIZE,
    depsCdn: pk.deps?.url ? (pk.deps.size ?? DEFAULT_DEPS_SIZE) : 0,
    depsOfficial: pk.deps?.size ?? 0,
  };
}

/** The tally total of a route: the sizes of the archives to fetch, at least 1. */
export function planTotal(route: "cdn" | "official", sizes: PlannedSizes, needNode: boolean, needKorvex: boolean): number {
  let sum = 0;
  if (needNode) sum += sizes.node;
  if (needKorvex) sum += sizes.korvex + (route === "cdn" ? sizes.depsCdn : sizes.depsOfficial);
  return Math.max(sum, 1);
}

/** npm runs only when neither the dependency archive nor the start switch says otherwise. */
export const skipNpmInstall = (depsObtained: boolean, startSwitch: boolean): boolean => depsObtained || startSwitch;

/** The folder part of a path (without its last "/" or "\" and what follows). */
export function parentDir(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i < 0 ? path : path.slice(0, i);
}
