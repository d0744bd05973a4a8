// The maker's remote configuration: fetched by the popup scheduler with a
// cache in web storage; the deploy wizard and the channel dialog only read
// the cached copy.

import { APP_CONFIG } from "@/config/app-config";
import { buildConfigUrl, isTrustedFetchUrl } from "@/config/helpers";
import { call, errorText } from "@/api";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";

export interface PluginOverride {
  package?: string;
  pluginId?: string;
  builtinSince?: string;
}

export interface DeployConfig {
  showSecurityWarning?: boolean;
  plugins?: Record<string, PluginOverride>;
}

export interface RemoteConfig {
  /** The popup to show (its format belongs to the popups). */
  popup?: unknown;
  deploy?: DeployConfig;
  cache_ttl_minutes?: number | null;
  [member: string]: unknown;
}

export const REMOTE_CONFIG_CACHE_KEY = "korvex-popup-config-cache";
const DEFAULT_TTL_MINUTES = 60;

interface CacheEntry {
  data: RemoteConfig;
  fetchedAt: number;
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

function readCache(): CacheEntry | null {
  try {
    const text = window.localStorage.getItem(REMOTE_CONFIG_CACHE_KEY);
    if (text === null) return null;
    const entry = JSON.parse(text) as unknown;
    if (!isObject(entry) || !isObject(entry.data) || typeof entry.fetchedAt !== "number") return null;
    return { data: entry.data as RemoteConfig, fetchedAt: entry.fetchedAt };
  } catch {
    return null;
  }
}

function writeCache(data: RemoteConfig): void {
  try {
    window.localStorage.setItem(REMOTE_CONFIG_CACHE_KEY, JSON.stringify({ data, fetchedAt: Date.now() }));
  } catch (e) {
    console.warn("[RemoteConfig] cannot store the cache", e);
  }
}

function ttlMinutes(data: RemoteConfig): number {
  const ttl = data.cache_ttl_minutes;
  return typeof ttl === "number" && Number.isFinite(ttl) ? ttl : DEFAULT_TTL_MINUTES;
}

const hasPopup = (data: RemoteConfig) => data.popup !== undefined && data.popup !== null;

/**
 * The remote configuration: the cached copy while it is younger than its
 * lifetime, else a fresh fetch; a failed fetch answers the cached copy of any
 * age, or undefined.
 */
export async function fetchRemoteConfig(): Promise<RemoteConfig | undefined> {
  const cache = readCache();
  if (cache && Date.now() - cache.fetchedAt < ttlMinutes(cache.data) * 60_000) {
    reportEvent(EventCode.POPUP_CONFIG_FETCH);
    trackEvent("popup_config_fetch", { status: "cache_hit", has_popup: hasPopup(cache.data) });
    return cache.data;
  }
  try {
    const base = APP_CONFIG.api.remoteConfigUrl;
    if (!isTrustedFetchUrl(base)) throw new Error(`remote configuration address is not an https address: ${base || "(not configured)"}`);
    const url = await buildConfigUrl(base);
    const text = await call("fetch_popup_config", { url });
    const doc = JSON.parse(text) as unknown;
    if (!isObject(doc)) throw new Error("remote configuration is not a JSON object");
    writeCache(doc as RemoteConfig);
    reportEvent(EventCode.POPUP_CONFIG_FETCH);
    trackEvent("popup_config_fetch", { status: "success", has_popup: hasPopup(doc as RemoteConfig) });
    return doc as RemoteConfig;
  } catch (e) {
    reportEvent(EventCode.POPUP_CONFIG_FAIL);
    trackEvent("popup_config_fetch", { status: "fail", error: errorText(e) });
    return cache?.data;
  }
}

/** The cached document's deploy settings, however old; {} when there are none. Never fetches. */
export function readCachedDeployConfig(): DeployConfig {
  const deploy = readCache()?.data.deploy;
  return isObject(deploy) ? (deploy as DeployConfig) : {};
}
