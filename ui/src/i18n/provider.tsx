// The translation provider that screens render under, and the hook they use.
// Screens render again whenever the language of the window changes.

import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import type { DeployLogEvent, I18n, Translate } from "./engine";
import { i18n as pageI18n, updateWindowTitle } from "./page";
import type { Language } from "./languages";

export interface I18nContextValue {
  language: string;
  offered: readonly Language[];
  t: Translate;
  chooseLanguage(code: string): void;
  /** Fetches the other offered languages' texts, so that a change from a menu about to be used shows at once. */
  loadOffered(): Promise<void>;
  deployLogText(event: DeployLogEvent): string;
}

const I18nContext = createContext<I18n | null>(null);

export interface LanguageProviderProps {
  children: ReactNode;
  /** The layer to provide (the page's own by default). */
  i18n?: I18n;
  /**
   * Runs the window's language start-up when first shown: adopts the
   * installer's language when nothing is stored and keeps the window title
   * in the current language.
   */
  startup?: boolean;
  setWindowTitle?: (title: string) => Promise<unknown>;
}

export function LanguageProvider({ children, i18n = pageI18n, startup = true, setWindowTitle }: LanguageProviderProps) {
  useEffect(() => {
    if (!startup) return;
    void i18n.adoptInstallerLanguage();
    const title = () => updateWindowTitle(i18n, setWindowTitle);
    title();
    return i18n.subscribe(title);
  }, [i18n, startup, setWindowTitle]);
  // Assistive technology and the engine's line breaking read the document's language.
  useEffect(() => {
    const lang = () => void (document.documentElement.lang = i18n.language());
    lang();
    return i18n.subscribe(lang);
  }, [i18n]);
  return <I18nContext.Provider value={i18n}>{children}</I18nContext.Provider>;
}

/** Texts and language of the window; the calling component follows every change of language. */
export function useI18n(): I18nContextValue {
  const layer = useContext(I18nContext) ?? pageI18n;
  const language = useSyncExternalStore(layer.subscribe, layer.language, layer.language);
  return useMemo(
    () => ({
      language,
      offered: layer.offered,
      // A fresh function per language, so memoised children see the change.
      t: ((...args: Parameters<Translate>) => (layer.t as (...a: unknown[]) => string)(...args)) as Translate,
      chooseLanguage: layer.chooseLanguage,
      loadOffered: layer.loadOffered,
      deployLogText: (event: DeployLogEvent) => layer.deployLogText(event),
    }),
    [layer, language],
  );
}
