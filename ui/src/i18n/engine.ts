// The language layer of one window: the current language, text lookup, the
// stored choice in web storage and the installer-language round trip.

import { CATALOGUES, flattenCatalogue, loadCatalogue, type Dictionary, type NestedCatalogue } from "./catalog";
import { formatText, type Params } from "./format";
import { I18N_SETTINGS, LANGUAGE_STORAGE_KEY, offeredLanguages, type Language } from "./languages";

/** What the layer needs of the back end; every call may reject and is then ignored. */
export interface LanguageBackend {
  /** Answers the installer language as a language code, or null. */
  getInstallerLanguage(): Promise<unknown>;
  setInstallerLanguage(code: string): Promise<unknown>;
}

/** Web storage as the layer uses it; reaching it may throw. */
export type StorageAccess = () => Pick<Storage, "getItem" | "setItem">;

/** Payload of a "deploy:log" event. */
export interface DeployLogEvent {
  line: string;
  i18n_key?: string | null;
  i18n_params?: Params | null;
}

export interface I18nOptions {
  backend: LanguageBackend;
  storage: StorageAccess;
  catalogues?: Readonly<Record<string, NestedCatalogue>>;
  /**
   * Fetches the catalogue of a language that `catalogues` does not hold yet
   * (the page's own chunks when no catalogues are given).
   */
  loadCatalogue?: (code: string) => Promise<unknown>;
  supportedLanguages?: readonly string[];
  defaultLanguage?: string;
  /** Where faulty texts are reported (the page console by default). */
  reportFault?: (message: string) => void;
}

export interface Translate {
  (key: string): string;
  (key: string, params: Params): string;
  (key: string, defaultText: string, params?: Params): string;
}

export interface I18n {
  readonly offered: readonly Language[];
  readonly defaultLanguage: string;
  language(): string;
  t: Translate;
  /** The translation of a key in the given language (no change of the current one). */
  translateIn(language: string, key: string, defaultText?: string, params?: Params): string;
  /** Whether the current language has a text for the key. */
  has(key: string): boolean;
  /** Switches at once when the language's texts are at hand, else once they have been fetched. */
  changeLanguage(code: string): void;
  /** Resolves once the current language's texts are at hand (English when they cannot be fetched). */
  ready(): Promise<void>;
  /** Fetches the texts of every offered language, so that a later change is immediate. */
  loadOffered(): Promise<void>;
  /** Stores the choice in web storage and hands it to the back end as the installer language. */
  persistLanguage(code: string): void;
  /** The user's choice from the language menu: change, then persist. */
  chooseLanguage(code: string): void;
  /** Adopts the installer's language when the page holds no choice yet. */
  adoptInstallerLanguage(): Promise<void>;
  /** The text shown for one progress line. */
  deployLogText(event: DeployLogEvent): string;
  subscribe(listener: (language: string) => void): () => void;
}

export function createI18n(options: I18nOptions): I18n {
  const supported = options.supportedLanguages ?? I18N_SETTINGS.supportedLanguages;
  const defaultLanguage = options.defaultLanguage ?? I18N_SETTINGS.defaultLanguage;
  const catalogues = options.catalogues ?? CATALOGUES;
  const reportFault = options.reportFault ?? ((m: string) => console.error(`[i18n] ${m}`));
  const offered = offeredLanguages(supported);
  const offeredCodes = new Set<string>(offered.map((l) => l.code));

  const fetchCatalogue = options.loadCatalogue ?? (options.catalogues ? undefined : loadCatalogue);

  // Only the offered languages are flattened, each when first used.
  const dictionaries = new Map<string, Dictionary>();
  function dictionary(code: string): Dictionary | undefined {
    let found = dictionaries.get(code);
    const nested = offeredCodes.has(code) && Object.hasOwn(catalogues, code) ? catalogues[code] : undefined;
    if (found === undefined && nested) {
      found = flattenCatalogue(nested);
      dictionaries.set(code, found);
    }
    return found;
  }
  const needsFetch = (code: string) => fetchCatalogue !== undefined && offeredCodes.has(code) && dictionary(code) === undefined;
  async function fetchTexts(code: string): Promise<boolean> {
    try {
      await fetchCatalogue?.(code);
    } catch (e) {
      reportFault(`cannot load the texts of ${code}: ${e instanceof Error ? e.message : String(e)}`);
    }
    return dictionary(code) !== undefined;
  }

  const listeners = new Set<(language: string) => void>();

  function readStored(): string | null {
    return options.storage().getItem(LANGUAGE_STORAGE_KEY);
  }

  function initialLanguage(): string {
    let stored: string | null = null;
    try {
      stored = readStored();
    } catch {
      stored = null;
    }
    return stored !== null && offeredCodes.has(stored) ? stored : defaultLanguage;
  }

  let current = initialLanguage();

  function format(text: string, params: Params | undefined): string {
    try {
      return formatText(text, params ?? {});
    } catch (e) {
      reportFault(e instanceof Error ? e.message : String(e));
      return "invalid";
    }
  }

  function translateIn(language: string, key: string, defaultText?: string, params?: Params): string {
    const text = dictionary(language)?.get(key);
    if (text !== undefined) return text === "" ? "" : format(text, params);
    if (defaultText !== undefined) return format(defaultText, params);
    return key;
  }

  const t = ((key: string, second?: string | Params, third?: Params): string =>
    typeof second === "object" ? translateIn(current, key, undefined, second) : translateIn(current, key, second, third)) as Translate;

  function switchTo(code: string): void {
    current = code;
    for (const fn of [...listeners]) {
      try {
        fn(code);
      } catch (e) {
        console.error("[i18n] language listener failed", e);
      }
    }
  }

  // The last change asked for wins over one whose texts arrive later.
  let requested = current;
  function changeLanguage(code: string): void {
    requested = code;
    if (!needsFetch(code)) return switchTo(code);
    void fetchTexts(code).then((ok) => {
      if (ok && requested === code) switchTo(code);
    });
  }

  function persistLanguage(code: string): void {
    try {
      options.storage().setItem(LANGUAGE_STORAGE_KEY, code);
    } catch {
      // The choice then holds for this window only.
    }
    try {
      void options.backend.setInstallerLanguage(code).catch(() => {});
    } catch {
      // A back end that throws at once is ignored like one that rejects.
    }
  }

  async function adoptInstallerLanguage(): Promise<void> {
    let stored: string | null;
    try {
      stored = readStored();
    } catch {
      return;
    }
    if (stored !== null && stored !== "") return;
    let answer: unknown;
    try {
      answer = await options.backend.getInstallerLanguage();
    } catch {
      return;
    }
    if (typeof answer !== "string" || answer === "" || !offeredCodes.has(answer)) return;
    persistLanguage(answer);
    changeLanguage(answer);
  }

  function deployLogText(event: DeployLogEvent): string {
    const key = event.i18n_key;
    if (typeof key !== "string" || key === "") return event.line;
    const text = dictionary(current)?.get(key);
    if (text === undefined) return event.line;
    return text === "" ? "" : format(text, event.i18n_params ?? undefined);
  }

  return {
    offered,
    defaultLanguage,
    language: () => current,
    t,
    translateIn,
    has: (key) => dictionary(current)?.has(key) ?? false,
    changeLanguage,
    async ready() {
      if (!needsFetch(current)) return;
      const code = current;
      if (!(await fetchTexts(code)) && current === code) {
        current = defaultLanguage;
        requested = defaultLanguage;
      }
    },
    async loadOffered() {
      await Promise.all(offered.filter((l) => needsFetch(l.code)).map((l) => fetchTexts(l.code)));
    },
    persistLanguage,
    chooseLanguage(code) {
      changeLanguage(code);
      persistLanguage(code);
    },
    adoptInstallerLanguage,
    deployLogText,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
