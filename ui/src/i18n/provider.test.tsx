import { act } from "preact/test-utils";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "./engine";
import { LanguageSwitcher } from "./LanguageSwitcher";
import { LanguageProvider, useI18n } from "./provider";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

function setup(installer: unknown) {
  const stored = new Map<string, string>();
  const written: string[] = [];
  const titles: string[] = [];
  const i18n = createI18n({
    storage: () => ({ getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) }),
    backend: {
      getInstallerLanguage: () => Promise.resolve(installer),
      setInstallerLanguage: async (code) => void written.push(code),
    },
  });
  const setTitle = vi.fn(async (t: string) => void titles.push(t));
  return { i18n, stored, written, titles, setTitle };
}

function Probe() {
  const { t } = useI18n();
  return <h1 data-testid="probe">{t("home.deploy_button")}</h1>;
}

async function render(node: React.ReactNode) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
}

const text = (id: string) => host!.querySelector(`[data-testid="${id}"]`)!.textContent;

describe("LanguageProvider", () => {
  it("adopts the installer language at start and keeps the window title", async () => {
    const { i18n, stored, written, titles, setTitle } = setup("ja");
    await render(
      <LanguageProvider i18n={i18n} setWindowTitle={setTitle}>
        <Probe />
      </LanguageProvider>,
    );
    expect(text("probe")).toBe("クリックしてデプロイを開始");
    expect(stored.get("korvex-language")).toBe("ja");
    expect(written).toEqual(["ja"]);
    expect(titles.length).toBeGreaterThanOrEqual(2);
    expect(new Set(titles)).toEqual(new Set(["Korvex Deployment Assistant"]));
  });

  it("re-renders every screen at once when the user chooses a language", async () => {
    const { i18n, stored, written, setTitle } = setup(null);
    await render(
      <LanguageProvider i18n={i18n} setWindowTitle={setTitle}>
        <Probe />
        <LanguageSwitcher />
      </LanguageProvider>,
    );
    expect(text("probe")).toBe("Click to begin deployment");
    expect(text("language-title")).toBe("Language English");
    const labels = [...host!.querySelectorAll("button[data-lang]")].map((b) => b.textContent);
    expect(labels).toEqual(["繁體中文", "English ✓", "日本語", "Tiếng Việt"]);

    await act(async () => host!.querySelector<HTMLButtonElement>('button[data-lang="zh-Hant"]')!.click());
    expect(text("probe")).toBe("點擊開始部署");
    expect(text("language-title")).toBe("語言 繁體中文");
    expect(stored.get("korvex-language")).toBe("zh-Hant");
    expect(written).toEqual(["zh-Hant"]);
  });
});
