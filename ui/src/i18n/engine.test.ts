import { describe, expect, it, vi } from "vitest";
import { createI18n, type LanguageBackend } from "./engine";

// Web storage held in memory; reading or writing can be made to fail.
function memoryStorage(initial: Record<string, string> = {}, fail: { read?: boolean; write?: boolean } = {}) {
  const data = new Map(Object.entries(initial));
  const storage = {
    getItem: (k: string) => {
      if (fail.read) throw new Error("storage unreadable");
      return data.has(k) ? data.get(k)! : null;
    },
    setItem: (k: string, v: string) => {
      if (fail.write) throw new Error("storage unwritable");
      data.set(k, v);
    },
  };
  return { data, access: () => storage };
}

function fakeBackend(installer: () => Promise<unknown>) {
  const set: string[] = [];
  const backend: LanguageBackend = {
    getInstallerLanguage: vi.fn(installer),
    setInstallerLanguage: vi.fn(async (code: string) => {
      set.push(code);
      return null;
    }),
  };
  return { backend, set };
}

function layer(stored: Record<string, string> = {}, installer: () => Promise<unknown> = async () => null, fail = {}) {
  const storage = memoryStorage(stored, fail);
  const { backend, set } = fakeBackend(installer);
  const faults: string[] = [];
  const i18n = createI18n({ backend, storage: storage.access, reportFault: (m) => faults.push(m) });
  return { i18n, storage, backend, set, faults };
}

describe("initial language", () => {
  it.each([
    ["nothing stored", {}, {}, "en"],
    ["an offered language stored", { "korvex-language": "ja" }, {}, "ja"],
    ["a language that is not offered", { "korvex-language": "zh-Hans" }, {}, "en"],
    ["a stray value", { "korvex-language": "fr" }, {}, "en"],
    ["unreadable storage", { "korvex-language": "ja" }, { read: true }, "en"],
  ])("%s", (_name, stored, fail, expected) => {
    expect(layer(stored, async () => null, fail).i18n.language()).toBe(expected);
  });
});

describe("lookup", () => {
  const catalogues = {
    en: { a: { plain: "Plain", param: "Port {port}", empty: "", broken: "Failed: {error}" } },
    ja: { a: { plain: "プレーン" } },
    "zh-Hans": { a: { only_simplified: "仅简体" } },
  };
  const faults: string[] = [];
  const i18n = createI18n({
    backend: fakeBackend(async () => null).backend,
    storage: memoryStorage().access,
    catalogues,
    reportFault: (m) => faults.push(m),
  });

  it.each([
    ["found", ["a.plain"], "Plain"],
    ["found with parameters", ["a.param", { port: 80 }], "Port 80"],
    ["empty text stays empty and is not formatted", ["a.empty", "Default {x}"], ""],
    ["missing key with a default text", ["menu.theme_mode", "主题模式"], "主题模式"],
    ["missing key with a default text and parameters", ["x.y", "Hi {name}", { name: "A" }], "Hi A"],
    ["missing key without default shows the key unformatted", ["customer_service.qq"], "customer_service.qq"],
    ["key held only by a language that is not offered", ["a.only_simplified"], "a.only_simplified"],
    ["missing parameter", ["a.broken"], "invalid"],
  ] as const)("%s", (_name, args, expected) => {
    expect((i18n.t as (...a: unknown[]) => string)(...args)).toBe(expected);
  });

  it("reports a faulty text and never falls back to another language", () => {
    faults.length = 0;
    expect(i18n.t("a.broken")).toBe("invalid");
    expect(faults).toHaveLength(1);
    i18n.changeLanguage("ja");
    expect(i18n.t("a.plain")).toBe("プレーン");
    expect(i18n.t("a.param", { port: 1 })).toBe("a.param");
    i18n.changeLanguage("en");
  });
});

describe("installer language adoption", () => {
  it("adopts an offered installer language when nothing is stored", async () => {
    const { i18n, storage, set } = layer({}, async () => "ja");
    const seen: string[] = [];
    i18n.subscribe((l) => seen.push(l));
    await i18n.adoptInstallerLanguage();
    expect(i18n.language()).toBe("ja");
    expect(storage.data.get("korvex-language")).toBe("ja");
    expect(set).toEqual(["ja"]);
    expect(seen).toEqual(["ja"]);
    expect(i18n.t("titlebar.app_title", { productName: "P" })).toBe("Korvex Deployment Assistant");
  });

  it.each([
    ["a language that is not offered", async () => "zh-Hans"],
    ["null", async () => null],
    ["an empty answer", async () => ""],
    ["a failed call", async () => Promise.reject("Failed to open registry key: denied")],
  ])("changes and stores nothing on %s", async (_name, answer) => {
    const { i18n, storage, set } = layer({}, answer);
    await i18n.adoptInstallerLanguage();
    expect(i18n.language()).toBe("en");
    expect(storage.data.size).toBe(0);
    expect(set).toEqual([]);
  });

  it.each([
    ["a stored choice", { "korvex-language": "vi" }, {}],
    ["a stored value that is not offered", { "korvex-language": "zh-Hans" }, {}],
    ["unreadable storage", {}, { read: true }],
  ])("does not consult the installer language with %s", async (_name, stored, fail) => {
    const { i18n, backend } = layer(stored, async () => "ja", fail);
    await i18n.adoptInstallerLanguage();
    expect(backend.getInstallerLanguage).not.toHaveBeenCalled();
    expect(i18n.language()).not.toBe("ja");
  });

  it("treats an empty stored value as no choice", async () => {
    const { i18n } = layer({ "korvex-language": "" }, async () => "zh-Hant");
    await i18n.adoptInstallerLanguage();
    expect(i18n.language()).toBe("zh-Hant");
  });
});

describe("choosing a language", () => {
  it("changes at once, stores the code and writes the installer language, also for the current one", () => {
    const { i18n, storage, set } = layer();
    const seen: string[] = [];
    i18n.subscribe((l) => seen.push(l));
    i18n.chooseLanguage("vi");
    expect(i18n.t("menu.language")).toBe("Ngôn ngữ");
    i18n.chooseLanguage("vi");
    expect(storage.data.get("korvex-language")).toBe("vi");
    expect(set).toEqual(["vi", "vi"]);
    expect(seen).toEqual(["vi", "vi"]);
  });

  it("keeps the choice for the window and still writes the installer language when storage fails", async () => {
    const { i18n, set } = layer({}, async () => null, { write: true });
    i18n.chooseLanguage("ja");
    expect(i18n.language()).toBe("ja");
    expect(set).toEqual(["ja"]);
  });

  it("ignores a failing installer-language write", async () => {
    const storage = memoryStorage();
    const i18n = createI18n({
      storage: storage.access,
      backend: { getInstallerLanguage: async () => null, setInstallerLanguage: () => Promise.reject("Failed to write installer language: x") },
    });
    i18n.chooseLanguage("zh-Hant");
    await Promise.resolve();
    expect(storage.data.get("korvex-language")).toBe("zh-Hant");
    expect(i18n.language()).toBe("zh-Hant");
  });
});

describe("progress lines", () => {
  const { i18n } = layer();

  it.each([
    [
      "keyed line with parameters, leading spaces kept",
      "en",
      {
        line: "  ✗ 移除配置目录: /home/u/.korvex (已备份到 /home/u/.korvex.backup-20261218-093000)",
        i18n_key: "cleanup.config_removed",
        i18n_params: { path: "/home/u/.korvex", backup: "/home/u/.korvex.backup-20261218-093000" },
      },
      "  ✗ Removed config directory from use: /home/u/.korvex (backed up to /home/u/.korvex.backup-20261218-093000)",
    ],
    [
      "size text inserted as sent",
      "en",
      { line: "x", i18n_key: "cleanup.install_removed", i18n_params: { path: "/home/u/vnqkorvex", size: "512.3" } },
      "  ✗ Removed install directory: /home/u/vnqkorvex (512.3 MB)",
    ],
    [
      "boolean parameter",
      "en",
      { line: "x", i18n_key: "network.speed_test_result", i18n_params: { reachable: false, speed: "0.0", latency: 12 } },
      "[Speed Test] Result: reachable=false, speed=0.0 KB/s, latency=12ms",
    ],
    ["parameters of a text without placeholders are ignored", "en", { line: "x", i18n_key: "cleanup.done_clean", i18n_params: { count: 0 } }, "✅ Environment is clean, no cleanup needed"],
    ["keyed line in the current language", "ja", { line: "x", i18n_key: "cli.gateway_stopped" }, "Gateway を停止しました ✅"],
    ["key without a text shows the line", "en", { line: "✅ 已生成 korvex 启动脚本", i18n_key: "shell.shim_created" }, "✅ 已生成 korvex 启动脚本"],
    [
      "zstd line is never shown as its key",
      "vi",
      { line: "预置依赖 zstd 解压完成 ✅ (3 文件, 跳过 0)", i18n_key: "install.deps_zst_done", i18n_params: { extracted: 3, skipped: 0 } },
      "预置依赖 zstd 解压完成 ✅ (3 文件, 跳过 0)",
    ],
    ["key-less line", "zh-Hant", { line: "========================================" }, "========================================"],
    ["null key", "en", { line: "plain", i18n_key: null, i18n_params: null }, "plain"],
    ["parameter the payload lacks", "en", { line: "x", i18n_key: "install.node_extracting" }, "invalid"],
  ])("%s", (_name, language, event, expected) => {
    i18n.changeLanguage(language);
    expect(i18n.deployLogText(event)).toBe(expected);
  });
});

describe("texts fetched on demand", () => {
  const CATALOGUES = {
    en: { menu: { language: "Language" } },
    ja: { menu: { language: "言語" } },
    vi: { menu: { language: "Ngôn ngữ" } },
  };
  // A layer that holds English only and fetches the others when asked; `fail` lists languages whose fetch fails.
  function fetching(stored: Record<string, string> = {}, fail: string[] = []) {
    const held: Record<string, (typeof CATALOGUES)["en"]> = { en: CATALOGUES.en };
    const arrivals: Array<() => void> = [];
    const fetched: string[] = [];
    const faults: string[] = [];
    const i18n = createI18n({
      backend: fakeBackend(async () => null).backend,
      storage: memoryStorage(stored).access,
      catalogues: held,
      reportFault: (m) => faults.push(m),
      loadCatalogue: (code) => {
        fetched.push(code);
        return new Promise<void>((resolve, reject) =>
          arrivals.push(() => {
            if (fail.includes(code)) return reject(new Error("gone"));
            if (code in CATALOGUES) held[code] = CATALOGUES[code as keyof typeof CATALOGUES];
            resolve();
          }),
        );
      },
    });
    const arriveAll = async () => {
      for (const arrive of arrivals.splice(0)) arrive();
      await new Promise((r) => setTimeout(r, 0));
    };
    return { i18n, fetched, faults, arriveAll };
  }

  it("switches once the texts have arrived, the last change winning, and keeps the language when they cannot be fetched", async () => {
    const { i18n, fetched, faults, arriveAll } = fetching({}, ["vi"]);
    const seen: string[] = [];
    i18n.subscribe((code) => seen.push(code));
    i18n.changeLanguage("ja");
    expect(i18n.language()).toBe("en");
    i18n.changeLanguage("vi");
    await arriveAll();
    // ja arrived but vi was asked for last; vi could not be fetched.
    expect([i18n.language(), i18n.t("menu.language"), seen]).toEqual(["en", "Language", []]);
    expect(faults).toEqual(["cannot load the texts of vi: gone"]);
    i18n.changeLanguage("ja");
    expect([i18n.language(), i18n.t("menu.language"), seen]).toEqual(["ja", "言語", ["ja"]]);
    expect(fetched).toEqual(["ja", "vi"]);
  });

  it("gets the stored language's texts ready before the first render, or starts in English", async () => {
    const ok = fetching({ "korvex-language": "ja" });
    const ready = ok.i18n.ready();
    await ok.arriveAll();
    await ready;
    expect([ok.i18n.language(), ok.i18n.t("menu.language")]).toEqual(["ja", "言語"]);
    const rest = ok.i18n.loadOffered();
    await ok.arriveAll();
    await rest;
    expect(ok.fetched).toEqual(["ja", "zh-Hant", "vi"]);

    const broken = fetching({ "korvex-language": "vi" }, ["vi"]);
    const fallback = broken.i18n.ready();
    await broken.arriveAll();
    await fallback;
    expect([broken.i18n.language(), broken.i18n.t("menu.language")]).toEqual(["en", "Language"]);
  });
});
