// Message keys typed from the English catalogue: a key that the English
// dictionary lacks is a type error unless a default text is given with it.

import type en from "../locales/en.json";
import type { Params } from "./format";
import { useI18n } from "./provider";

type Catalogue = typeof en;

/** Every full key ("ns.key") of the English catalogue. */
export type MessageKey = {
  [NS in keyof Catalogue & string]: `${NS}.${keyof Catalogue[NS] & string}`;
}[keyof Catalogue & string];

export interface TypedTranslate {
  (key: MessageKey, params?: Params): string;
  /** A key outside the English catalogue needs the text to show when no dictionary has one. */
  (key: string, defaultText: string, params?: Params): string;
}

/** Marks a constant as a message key (for tables of keys). */
export const msg = <K extends MessageKey>(key: K): K => key;

/** The typed lookup of the current language; the component follows every change of language. */
export function useT(): TypedTranslate {
  return useI18n().t as TypedTranslate;
}
