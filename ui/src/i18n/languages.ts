// The interface languages the page knows, in the order of the language menu,
// with the installer-language value that the back end stores for each.

export type LanguageCode = "zh-Hans" | "zh-Hant" | "en" | "ja" | "vi";

export interface Language {
  code: LanguageCode;
  label: string;
  installerValue: string;
}

export const LANGUAGES: readonly Language[] = [
  { code: "zh-Hans", label: "简体中文", installerValue: "2052" },
  { code: "zh-Hant", label: "繁體中文", installerValue: "1028" },
  { code: "en", label: "English", installerValue: "1033" },
  { code: "ja", label: "日本語", installerValue: "1041" },
  { code: "vi", label: "Tiếng Việt", installerValue: "1066" },
];

/** Web-storage key of the user's language choice (also read by other parts of the page). */
export const LANGUAGE_STORAGE_KEY = "korvex-language";

/** Languages this edition offers and the one it starts in when nothing is chosen. */
export const I18N_SETTINGS = {
  defaultLanguage: "en",
  supportedLanguages: ["en", "zh-Hant", "ja", "vi"],
} as const;

/** The table rows whose code is listed, kept in the table's order. */
export function offeredLanguages(supported: readonly string[]): Language[] {
  return LANGUAGES.filter((l) => supported.includes(l.code));
}

export function languageLabel(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.label ?? code;
}
