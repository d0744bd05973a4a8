// The message catalogue: one nested dictionary (namespace -> key -> text) per
// language, flattened to full keys ("ns.key"). English, the default language,
// is compiled into the start-up script; every other language is a chunk of its
// own, fetched when a window first needs it.

import en from "../locales/en.json";

export type NestedCatalogue = Record<string, Record<string, string | null>>;
export type Dictionary = ReadonlyMap<string, string>;

const LOADERS: Readonly<Record<string, () => Promise<{ default: NestedCatalogue }>>> = {
  "zh-Hans": () => import("../locales/zh-Hans.json"),
  "zh-Hant": () => import("../locales/zh-Hant.json"),
  ja: () => import("../locales/ja.json"),
  vi: () => import("../locales/vi.json"),
};

const loaded: Record<string, NestedCatalogue> = { en };

/** The catalogues fetched so far, by language code (English from the start). */
export const CATALOGUES: Readonly<Record<string, NestedCatalogue>> = loaded;

/** Fetches a language's catalogue once; resolves false for a language that has none. */
export async function loadCatalogue(code: string): Promise<boolean> {
  if (Object.hasOwn(loaded, code)) return true;
  if (!Object.hasOwn(LOADERS, code)) return false;
  const nested = (await LOADERS[code]()).default;
  loaded[code] ??= nested;
  return true;
}

/** Fetches every catalogue (the page's tests use all of them). */
export async function loadAllCatalogues(): Promise<void> {
  await Promise.all(Object.keys(LOADERS).map(loadCatalogue));
}

/** Flattens a nested catalogue to full keys; null entries are skipped, empty texts kept. */
export function flattenCatalogue(nested: NestedCatalogue): Dictionary {
  const out = new Map<string, string>();
  for (const [ns, entries] of Object.entries(nested)) {
    if (entries === null || typeof entries !== "object") continue;
    for (const [key, text] of Object.entries(entries)) {
      if (typeof text === "string") out.set(`${ns}.${key}`, text);
    }
  }
  return out;
}
