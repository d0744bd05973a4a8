import { act, fireEvent } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPageSettings, resetPageSettings } from "@/config/settings";
import { recordMeasurement, setMeasurementSink, type MeasurementSink } from "@/features/measurement";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";
import { closeWindow, exitApplication } from "./exit";
import { BUILD_VERSION } from "@/config/settings";

let fake: FakeBridge;
let m: ReturnType<typeof recordMeasurement>;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge().answer("is_korvex_deployed", false).answer("request_exit", null);
  m = recordMeasurement();
  applyPageSettings({ MAKER_WEBSITE_URL: "https://www.maker.test", SUPPORT_EMAIL: "help@maker.test" });
});
afterEach(() => {
  fake.uninstall();
  m.stop();
  resetPageSettings();
  window.localStorage.clear();
  vi.useRealTimers();
});

const settle = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const framework = () => fake.calls.filter((c) => /^(window\.|request_exit|get_app_settings)/.test(c.name)).map((c) => c.name);

describe("routes", () => {
  it.each(["/anything", "/deploy/more", "/popup/x"])("leads an unknown address %j to the home page with its title bar", async (path) => {
    const page = renderAt(path);
    await settle();
    expect(page.path()).toBe("/");
    expect(page.router.state.historyAction).toBe("REPLACE");
    expect(page.getByTestId("titlebar")).toBeTruthy();
    expect(page.getByTestId("home-page")).toBeTruthy();
  });

  it("moves a deployed machine from / to the dashboard, replacing the entry", async () => {
    fake.answer("is_korvex_deployed", true);
    const page = renderAt("/");
    await settle();
    expect(page.path()).toBe("/dashboard");
    expect(page.router.state.historyAction).toBe("REPLACE");
  });

  it("keeps the home page when the question fails, and asks again at every arrival at /", async () => {
    fake.reject("is_korvex_deployed", "broken");
    const page = renderAt("/help");
    await settle();
    expect(fake.callsOf("is_korvex_deployed")).toHaveLength(0);
    fireEvent.click(page.getByTestId("back-home"));
    await settle();
    expect(page.path()).toBe("/");
    expect(page.getByTestId("home-page")).toBeTruthy();
    expect(fake.callsOf("is_korvex_deployed")).toHaveLength(1);
  });
});

describe("title bar and menu", () => {
  it.each([
    ["en", ["Customer Service", "Menu", "Minimize", "Maximize", "Close"]],
    ["ja", ["カスタマーサポート", "メニュー", "最小化", "最大化", "閉じる"]],
  ])("names the title-bar buttons and the document in the language %s", async (language, names) => {
    const page = renderAt("/", { language });
    await settle();
    const buttons = ["titlebar-support", "menu-button", "window-minimize", "window-maximize", "window-close"];
    expect(buttons.map((id) => page.getByTestId(id).getAttribute("aria-label"))).toEqual(names);
    expect(document.documentElement.lang).toBe(language);
  });

  it("answers the arrow keys, Enter and Escape in the menu", async () => {
    const page = renderAt("/");
    await settle();
    fireEvent.click(page.getByTestId("menu-button"));
    const focused = () => document.activeElement?.getAttribute("data-testid");
    const key = (k: string) => fireEvent.keyDown(document.activeElement ?? document.body, { key: k });
    expect(focused()).toBe("menu-customer-service");
    key("ArrowUp");
    expect(focused()).toBe("menu-exit");
    key("ArrowDown");
    key("ArrowDown");
    expect(focused()).toBe("menu-tutorial");
    key("Escape");
    expect(page.queryByTestId("main-menu")).toBeNull();
    expect(focused()).toBe("menu-button");
    fireEvent.click(page.getByTestId("menu-button"));
    key("End");
    key("ArrowUp");
    expect(focused()).toBe("menu-redeploy");
    key("Enter");
    await settle();
    expect(page.path()).toBe("/deploy");
    expect(page.queryByTestId("main-menu")).toBeNull();
  });

  it("shows the title and version, and maximizes or restores by the window's state", async () => {
    const page = renderAt("/");
    await settle();
    expect(page.getByTestId("app-title").textContent).toBe("Korvex Deployment Assistant");
    expect(page.getByTestId("version").textContent).toBe(`v${BUILD_VERSION}`);
    fireEvent.click(page.getByTestId("window-maximize"));
    await settle();
    fake.answer("window.is_maximized", true);
    fireEvent.click(page.getByTestId("window-maximize"));
    await settle();
    fireEvent.click(page.getByTestId("window-minimize"));
    await settle();
    expect(framework()).toEqual(["window.is_maximized", "window.maximize", "window.is_maximized", "window.unmaximize", "window.minimize"]);
  });

  it("runs each menu entry with its report and event", async () => {
    window.localStorage.setItem("korvex-language", "en");
    const page = renderAt("/");
    await settle();
    const pick = async (id: string) => {
      fireEvent.click(page.getByTestId("menu-button"));
      fireEvent.click(page.getByTestId(id));
      await settle();
      expect(page.queryByTestId("main-menu")).toBeNull();
    };
    await pick("menu-customer-service");
    expect(page.getByTestId("customer-service")).toBeTruthy();
    fireEvent.click(page.getByTestId("customer-service-close"));
    await pick("menu-tutorial");
    await pick("menu-website");
    expect(fake.callsOf("shell.open")).toEqual([
      { path: "https://www.maker.test/korvex/guide.html?lang=en" },
      { path: "https://www.maker.test/korvex?lang=en" },
    ]);
    await pick("menu-about");
    expect(page.getByTestId("about-version").textContent).toBe(`v${BUILD_VERSION}`);
    fireEvent.click(page.getByTestId("about-close"));
    await pick("menu-settings");
    expect(page.path()).toBe("/settings");
    await pick("menu-redeploy");
    expect(page.path()).toBe("/deploy");
    expect(m.reports).toEqual([65, 67, 66, 68]);
    expect(m.events).toEqual([
      { name: "feature_open", params: { feature: "customer_service" } },
      { name: "feature_open", params: { feature: "guide" } },
      { name: "feature_open", params: { feature: "website" } },
      { name: "deploy_start", params: { is_redeploy: true } },
    ]);
  });

  it("fetches the other languages' texts when the menu opens, so that the one picked shows at once", async () => {
    const asked: string[] = [];
    const page = renderAt("/", { loadCatalogue: async (code) => void asked.push(code) });
    await settle(5000);
    expect(asked).toEqual([]);
    fireEvent.click(page.getByTestId("menu-button"));
    await settle();
    expect(asked.sort()).toEqual(["ja", "vi", "zh-Hant"]);
  });

  it("keeps the language list expanded over an outside press, and a choice switches, stores and tells the back end", async () => {
    fake.answer("set_installer_language", null);
    const page = renderAt("/");
    await settle();
    fireEvent.click(page.getByTestId("menu-button"));
    fireEvent.click(page.getByTestId("menu-language"));
    expect(page.getByTestId("language-list").textContent).toBe("繁體中文✓English日本語Tiếng Việt");
    fireEvent.mouseDown(page.getByTestId("home-page"));
    expect(page.queryByTestId("main-menu")).toBeNull();
    fireEvent.click(page.getByTestId("menu-button"));
    expect(page.getByTestId("language-list")).toBeTruthy();
    fireEvent.click(page.getByText("日本語"));
    await settle();
    expect(page.queryByTestId("main-menu")).toBeNull();
    expect(page.i18n.language()).toBe("ja");
    expect(page.getByTestId("deploy-button").textContent).toBe(page.i18n.t("home.deploy_button"));
    expect(m.locales).toEqual(["ja"]);
    expect(m.events).toEqual([{ name: "language_change", params: { to_language: "ja" } }]);
    fireEvent.click(page.getByTestId("menu-button"));
    expect(page.queryByTestId("language-list")).toBeNull();
    // The menu button toggles the menu.
    fireEvent.click(page.getByTestId("menu-button"));
    expect(page.queryByTestId("main-menu")).toBeNull();
  });
});

describe("closing and exit", () => {
  it.each([
    ["close_to_tray on: the window's close (the shell hides or minimises)", (f: FakeBridge) => f.answer("get_app_settings", { close_to_tray: true }), ["get_app_settings", "window.close"]],
    [
      "close_to_tray off: exits",
      (f: FakeBridge) => f.answer("get_app_settings", { close_to_tray: false }),
      ["get_app_settings", "window.hide", "request_exit", "window.close"],
    ],
    ["settings unreadable: exits", (f: FakeBridge) => f.reject("get_app_settings", "x"), ["get_app_settings", "window.hide", "request_exit", "window.close"]],
    [
      "closing to the tray fails: exits",
      (f: FakeBridge) => f.answer("get_app_settings", { close_to_tray: true }).rejectOnce("window.close", "no"),
      ["get_app_settings", "window.close", "window.hide", "request_exit", "window.close"],
    ],
  ])("%s", async (_, script, expected) => {
    script(fake);
    await closeWindow();
    expect(framework()).toEqual(expected);
  });

  it("reports, flushes for at most 3 s, then announces the exit and closes, even when a step fails", async () => {
    const sink: MeasurementSink = { ...m.sink, flushReports: () => new Promise(() => {}) };
    setMeasurementSink(sink);
    fake.reject("window.hide", "cannot hide").reject("request_exit", "odd");
    let done = false;
    void exitApplication().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(framework()).toEqual(["window.hide"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(framework()).toEqual(["window.hide", "request_exit", "window.close"]);
    expect(m.reports).toEqual([4]);
    expect(m.events[0].name).toBe("app_exit");
    expect(typeof m.events[0].params!.session_duration_ms).toBe("number");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("the menu's Exit ends the program without asking about the tray", async () => {
    fake.answer("get_app_settings", { close_to_tray: true });
    const page = renderAt("/");
    await settle();
    fireEvent.click(page.getByTestId("menu-button"));
    fireEvent.click(page.getByTestId("menu-exit"));
    await settle();
    expect(framework()).toEqual(["window.hide", "request_exit", "window.close"]);
  });
});
