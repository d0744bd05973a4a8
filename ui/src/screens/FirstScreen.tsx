import { useEffect, useState } from "react";
import { appWindow, getVersion, invoke } from "../bridge";
import { LanguageSwitcher, PRODUCT_NAME, useI18n } from "../i18n";

// A minimal first screen: the custom title bar (drag region and window
// buttons) and a greeting from the back end, proving the command path.
export function FirstScreen() {
  const { t } = useI18n();
  const [version, setVersion] = useState("");
  const [greeting, setGreeting] = useState("");
  const [error, setError] = useState("");

  useEffect(() => {
    getVersion().then(setVersion, () => setVersion(""));
    invoke<string>("greet", { name: "Halvane" }).then(setGreeting, (e: unknown) => setError(String(e)));
  }, []);

  return (
    <>
      <div className="flex h-10 items-center gap-2 bg-titlebar px-3" data-drag-region>
        <span data-testid="app-title">{t("titlebar.app_title", { productName: PRODUCT_NAME })}</span>
        <span data-testid="version">{version}</span>
        <span className="flex-1" />
        <button aria-label="minimize" onClick={() => void appWindow.minimize()}>
          –
        </button>
        <button aria-label="maximize" onClick={() => void appWindow.toggleMaximize()}>
          □
        </button>
        <button aria-label="close" onClick={() => void appWindow.close()}>
          ×
        </button>
      </div>
      <main className="p-6">
        <p data-testid="greeting">{greeting}</p>
        {error && <p data-testid="error">{error}</p>}
        <LanguageSwitcher />
      </main>
    </>
  );
}
