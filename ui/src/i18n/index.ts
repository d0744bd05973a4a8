// The language layer: texts by full key, the current language of the window,
// the stored choice and the installer language, progress-line texts.

export { createI18n, type DeployLogEvent, type I18n, type LanguageBackend, type Translate } from "./engine";
export { formatText, type Params } from "./format";
export { LANGUAGES, LANGUAGE_STORAGE_KEY, languageLabel, type Language, type LanguageCode } from "./languages";
export { bridgeLanguageBackend, i18n, PRODUCT_NAME, updateWindowTitle } from "./page";
export { LanguageProvider, useI18n, type I18nContextValue } from "./provider";
export { LanguageSwitcher } from "./LanguageSwitcher";
export { msg, useT, type MessageKey, type TypedTranslate } from "./keys";
