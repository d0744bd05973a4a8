// The page-wide language layer of this window, created when the module loads
// (the initial language is read from web storage before the first render).

import { call } from "../api";
import { appWindow } from "../bridge";
import { createI18n, type I18n, type LanguageBackend } from "./engine";

/** The back-end commands behind the installer language. */
export const bridgeLanguageBackend: LanguageBackend = {
  getInstallerLanguage: () => call("get_installer_language"),
  setInstallerLanguage: (lang) => call("set_installer_language", { lang }),
};

export const i18n: I18n = createI18n({
  backend: bridgeLanguageBackend,
  storage: () => window.localStorage,
});

/** Product name handed to the title text (none of the shipped texts uses it). */
export const PRODUCT_NAME = "Korvex Deployment Assistant";

/** Sets the window title to the current language's application title; failures are ignored. */
export function updateWindowTitle(layer: I18n = i18n, setTitle: (title: string) => Promise<unknown> = appWindow.setTitle): void {
  try {
    void setTitle(layer.t("titlebar.app_title", { productName: PRODUCT_NAME })).catch(() => {});
  } catch {
    // The popup window may not set its title.
  }
}
