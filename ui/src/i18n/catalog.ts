// The message catalogue: one nested dictionary (namespace -> key -> text) per
// language, compiled into the page and flattened to full keys ("ns.key").

import en from "../locales/en.json";
import ja from "../locales/ja.json";
import vi from "../locales/vi.json";
import zhHans from "../locales/zh-Hans.json";
import zhHant from "../locales/zh-Hant.json";

export type NestedCatalogue = Record<string, Record<string, string | null>>;
export type Dictionary = ReadonlyMap<string, string>;

export const CATALOGUES: Readonly<Record<string, NestedCatalogue>> = {
  "zh-Hans": zhHans,
  "zh-Hant": zhHant,
  en,
  ja,
  vi,
};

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
