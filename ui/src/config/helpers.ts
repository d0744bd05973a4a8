// Shared helpers of the page's start-up: configuration addresses, default
// folders and opening web pages.

import { openUrl } from "@/bridge";
import { call } from "@/api";
import { LANGUAGE_STORAGE_KEY } from "@/i18n/languages";
import { APP_CONFIG, makerWebHosts } from "./app-config";

/**
 * Sets "a" (application id), "u" (distribution-channel id, 1111 when it cannot
 * be read) and "v" (program version, "0.0.0.0" when unknown) on the address.
 * Rejects only when the text is not an address.
 */
export async function buildConfigUrl(url: string): Promise<string> {
  const [unionId, version] = await Promise.all([
    call("get_union_id_cmd").catch(() => APP_CONFIG.ids.defaultUnionId),
    call("get_app_version").catch(() => "0.0.0.0"),
  ]);
  const u = new URL(url);
  u.searchParams.set("a", String(APP_CONFIG.ids.appId));
  u.searchParams.set("u", String(unionId));
  u.searchParams.set("v", String(version));
  return u.toString();
}

/**
 * Files that name archives to be run are fetched over https only; plain http
 * is accepted from the loopback address (test servers).
 */
export function isTrustedFetchUrl(url: string): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  if (u.protocol === "https:") return true;
  return u.protocol === "http:" && (u.hostname === "127.0.0.1" || u.hostname === "localhost" || u.hostname === "[::1]");
}

/** Address of the maker's file manifest, with a fresh "_t"; rejects when the address is missing or not https. */
export async function getManifestUrl(): Promise<string> {
  const base = APP_CONFIG.api.manifestApiUrl;
  if (!isTrustedFetchUrl(base)) throw `manifest address is not an https address: ${base || "(not configured)"}`;
  const u = new URL(await buildConfigUrl(base));
  u.searchParams.set("_t", String(Date.now()));
  return u.toString();
}

/** Base of the maker's package files. */
export function getCdnBaseUrl(): string {
  return APP_CONFIG.api.cdnBaseUrl;
}

const joinHome = (os: string, home: string, name: string) => (os === "windows" ? `${home}\\${name}` : `${home}/${name}`);

/** The configured install folder, else "<home>/vnqkorvex" ("<home>\vnqkorvex" on Windows), else "/opt/korvex". */
export async function getDefaultInstallPath(): Promise<string> {
  try {
    const saved = await call("get_install_path");
    if (typeof saved === "string" && saved !== "") return saved;
  } catch {
    // fall through to the default folder
  }
  try {
    const [platform, home] = await Promise.all([call("detect_platform"), call("get_home_dir")]);
    return joinHome(platform.os, home, "vnqkorvex");
  } catch {
    return "/opt/korvex";
  }
}

/** "<home>/.korvex" ("<home>\.korvex" on Windows), else "~/.korvex". */
export async function getKorvexWorkDir(): Promise<string> {
  try {
    const [platform, home] = await Promise.all([call("detect_platform"), call("get_home_dir")]);
    return joinHome(platform.os, home, ".korvex");
  } catch {
    return "~/.korvex";
  }
}

function storedLanguage(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

/** The address as opened: on the maker's own sites with "lang" set to the stored interface language. */
export function externalUrlFor(url: string, language: string | null = storedLanguage()): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return url;
  }
  if (language && makerWebHosts().includes(u.hostname)) {
    u.searchParams.set("lang", language);
    return u.toString();
  }
  return url;
}

/** Opens a web page in the user's browser; what the shell refuses is dropped silently. */
export async function openExternalUrl(url: string): Promise<void> {
  try {
    await openUrl(externalUrlFor(url));
  } catch {
    // refused or failed: nothing to show
  }
}
