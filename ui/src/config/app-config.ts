// The page's built-in configuration of this edition: edition.json, with its
// "${NAME}" placeholders filled from the build settings.

import edition from "./edition.json";
import { fillSettings, onPageSettingsChange } from "./settings";

type Resolved<T> = T extends string ? string : T extends readonly unknown[] ? T : { -readonly [K in keyof T]: Resolved<T[K]> };
export type AppConfig = Resolved<typeof edition>;

function resolve<T>(value: T): Resolved<T> {
  if (typeof value === "string") return fillSettings(value) as Resolved<T>;
  if (Array.isArray(value) || value === null || typeof value !== "object") return value as Resolved<T>;
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolve(v)])) as Resolved<T>;
}

function fillInPlace(target: Record<string, unknown>, source: Record<string, unknown>): void {
  for (const [k, v] of Object.entries(source)) {
    if (v !== null && typeof v === "object" && !Array.isArray(v)) fillInPlace(target[k] as Record<string, unknown>, v as Record<string, unknown>);
    else target[k] = v;
  }
}

/** The built-in configuration. Read it at the time of use: its setting-based values change once at start. */
export const APP_CONFIG: AppConfig = resolve(edition);

export type FeatureName = "vinfoUpdate" | "skillMarket" | "v2Homepage" | "themeSwitcher";

export function hasFeature(name: FeatureName): boolean {
  return (APP_CONFIG.features as readonly string[]).includes(name);
}

export interface CustomerService {
  email: string;
  channels: string[];
  qq: string;
  qqLink: string;
  wechatLink: string;
  workHours: string;
  note: string;
  wechatQrImage: string;
}

function buildCustomerService(): CustomerService {
  const cs = APP_CONFIG.customerService as Record<string, unknown>;
  const text = (key: string) => (typeof cs[key] === "string" ? (cs[key] as string) : "");
  return {
    email: text("email"),
    channels: Array.isArray(cs.channels) ? [...(cs.channels as string[])] : [],
    qq: text("qq"),
    qqLink: text("qqUrl"),
    wechatLink: text("wechatLink"),
    workHours: text("serviceHours"),
    note: text("offHoursNote"),
    wechatQrImage: "/assets/weixin-qr.png",
  };
}

/** How users reach the maker's support. */
export const CUSTOMER_SERVICE: CustomerService = buildCustomerService();

/** The support address (or, without the e-mail channel, the QQ number) users
 * can reach; "" when this build has none, and then nothing offers it. */
export function supportContactValue(): string {
  const cs = CUSTOMER_SERVICE;
  return cs.channels.includes("email") ? cs.email : cs.qq;
}

/** Host names of the maker's own web sites (the site's host and the listed further hosts). */
export function makerWebHosts(): string[] {
  const hosts = new Set<string>();
  try {
    if (APP_CONFIG.website.officialUrl) hosts.add(new URL(APP_CONFIG.website.officialUrl).hostname);
  } catch {
    // not configured as a URL
  }
  for (const h of APP_CONFIG.webHosts.split(",")) if (h.trim()) hosts.add(h.trim().toLowerCase());
  return [...hosts];
}

/** Base of the maker's file server. */
export function cdnBaseUrl(): string {
  return APP_CONFIG.api.cdnBaseUrl;
}

onPageSettingsChange(() => {
  fillInPlace(APP_CONFIG as unknown as Record<string, unknown>, resolve(edition) as unknown as Record<string, unknown>);
  Object.assign(CUSTOMER_SERVICE, buildCustomerService());
});
