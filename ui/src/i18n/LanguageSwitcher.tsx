// The language choice: the offered languages by label, the current one marked
// with a check; choosing one changes the window's texts at once and stores it.

import { useI18n } from "./provider";
import { languageLabel } from "./languages";

export function LanguageSwitcher({ onChosen }: { onChosen?: (code: string) => void }) {
  const { t, language, offered, chooseLanguage } = useI18n();
  return (
    <div className="language-switcher" data-testid="language-switcher">
      <span data-testid="language-title">
        {t("menu.language")} <span data-testid="language-current">{languageLabel(language)}</span>
      </span>
      <ul role="menu">
        {offered.map((l) => (
          <li key={l.code} role="none">
            <button
              role="menuitemradio"
              aria-checked={l.code === language}
              data-lang={l.code}
              onClick={() => {
                chooseLanguage(l.code);
                onChosen?.(l.code);
              }}
            >
              {l.label}
              {l.code === language ? " ✓" : ""}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
