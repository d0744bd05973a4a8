import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recordMeasurement } from "@/features/measurement";
import { REMOTE_CONFIG_CACHE_KEY } from "@/features/remote-config";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { PopupPage } from "./index";
import { decodeLaunchConfig, encodeLaunchConfig, HISTORY_KEY, type PopupConfig } from "./logic";
import { resetPopupScheduler, startPopupScheduler } from "./scheduler";

const POPUP: PopupConfig = {
  image_url: "https://cdn.test/campaign.png",
  click_action: { type: "app_route", target: "/deploy" },
  size: { width: 400, height: 300 },
  close_behavior: { type: "dismiss_forever", dismiss_days: 0 },
  rules: { strategy: "daily", delay_seconds: 5 },
};

let fake: FakeBridge;
let m: ReturnType<typeof recordMeasurement>;

function cache(popup: unknown) {
  localStorage.setItem(REMOTE_CONFIG_CACHE_KEY, JSON.stringify({ data: { popup, cache_ttl_minutes: 60 }, fetchedAt: Date.now() }));
}
const emitted = () => fake.callsOf("event.emit").map((a) => [a.event, a.payload]);

beforeEach(() => {
  fake = installFakeBridge();
  m = recordMeasurement();
  resetPopupScheduler();
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  fake.uninstall();
  m.stop();
  localStorage.clear();
  window.location.hash = "";
  vi.useRealTimers();
});

describe("popup scheduler", { timeout: 20000 }, () => {
  it("opens the popup window at the bottom right after its delay, once per run", async () => {
    cache(POPUP);
    fake
      .answer("get_app_settings", { close_to_tray: true, news_push_enabled: true })
      .answer("window.current_monitor", { name: null, position: { x: 0, y: 0 }, size: { width: 2560, height: 1440 }, scaleFactor: 2 });
    const run = startPopupScheduler();
    void startPopupScheduler();
    await vi.advanceTimersByTimeAsync(4900);
    expect(fake.callsOf("webview.create_webview_window")).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    await run;
    const [w] = fake.callsOf("webview.create_webview_window");
    expect(w).toMatchObject({ label: "popup-window", width: 400, height: 300, x: 864, y: 372, decorations: false, transparent: true });
    expect(w).toMatchObject({ resizable: false, alwaysOnTop: true, skipTaskbar: true, focus: false });
    expect(decodeLaunchConfig(String(w.url).slice("index.html".length))).toEqual({
      image_url: POPUP.image_url,
      click_action: POPUP.click_action,
      size: POPUP.size,
      close_behavior: POPUP.close_behavior,
    });
    expect(fake.callsOf("get_app_settings")).toHaveLength(1);
  });

  it.each([
    ["popups are off", () => fake.answer("get_app_settings", { news_push_enabled: false })],
    ["the setting cannot be read", () => fake.reject("get_app_settings", "broken")],
    ["the picture is not http(s)", () => cache({ ...POPUP, image_url: "file:///etc/passwd" })],
    ["the popup has no rules", () => cache({ ...POPUP, rules: undefined })],
    ["it was shown today", () => localStorage.setItem(HISTORY_KEY, JSON.stringify({ count: 1, lastShown: new Date().toISOString() }))],
  ])("shows nothing when %s", async (_what, arrange) => {
    cache(POPUP);
    fake.answer("get_app_settings", { news_push_enabled: true });
    arrange();
    const run = startPopupScheduler();
    await vi.advanceTimersByTimeAsync(6000);
    await run;
    expect(fake.callsOf("webview.create_webview_window")).toEqual([]);
  });

  it("records what the popup window reports", async () => {
    fake.reject("get_app_settings", "off");
    await startPopupScheduler();
    fake.emit("popup-shown");
    fake.emit("popup-shown");
    const h = JSON.parse(localStorage.getItem(HISTORY_KEY)!);
    expect(h.count).toBe(2);
    expect(h.lastShown.slice(0, 10)).toBe(new Date().toISOString().slice(0, 10));

    fake.emit("popup-dismissed", { type: "days", dismissDays: 7 });
    fake.emit("popup-closed");
    const until = new Date();
    until.setUTCDate(until.getUTCDate() + 7);
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!).dismissedUntil).toBe(until.toISOString().slice(0, 10));
    fake.emit("popup-dismissed", { type: "forever" });
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!).dismissedForever).toBe(true);

    fake.emit("popup-clicked", { action: "app_route", target: "/popup" });
    expect(window.location.hash).toBe("");
    fake.emit("popup-clicked", { action: "app_route", target: "/deploy" });
    expect(window.location.hash).toBe("#/deploy");
    await vi.waitFor(() => expect(fake.callsOf("window.set_focus")).toHaveLength(1));
    expect(m.reports).toEqual([109, 109, 112, 111, 112, 110, 110]);
    expect(m.events.map((e) => e.name)).toEqual([
      "popup_show", "popup_show", "popup_close", "popup_close", "popup_close", "popup_click", "popup_click",
    ]);
  });
});

describe("popup page", { timeout: 20000 }, () => {
  function open(config: Record<string, unknown>) {
    window.location.hash = `#/popup?config=${encodeLaunchConfig(config as never)}`;
    return render(<PopupPage />);
  }
  const launch = { image_url: POPUP.image_url, click_action: POPUP.click_action, size: POPUP.size, close_behavior: POPUP.close_behavior };

  it("reports the shown picture and offers the three closing choices", async () => {
    open(launch);
    expect(emitted()).toEqual([]);
    fireEvent.load(screen.getByTestId("popup-image"));
    await vi.waitFor(() => expect(emitted()).toEqual([["popup-shown", null]]));
    fireEvent.click(screen.getByTestId("popup-close"));
    const items = screen.getAllByRole("menuitem").map((b) => b.textContent);
    expect(items).toEqual(["关闭", "7天内不再提醒", "不再提醒"]);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId("popup-menu")).toBeNull();
    fireEvent.click(screen.getByTestId("popup-close"));
    fireEvent.click(screen.getByText("不再提醒"));
    await vi.waitFor(() => expect(fake.callsOf("window.close")).toHaveLength(1));
    expect(emitted()).toEqual([
      ["popup-shown", null],
      ["popup-dismissed", { type: "forever" }],
      ["popup-closed", null],
    ]);
  });

  it("closes at once with the normal behaviour, and a click opens the target", async () => {
    open({ ...launch, close_behavior: { type: "normal" }, click_action: { type: "url", target: "https://www.test/x" } });
    fireEvent.click(screen.getByTestId("popup-image"));
    await vi.waitFor(() => expect(fake.callsOf("window.close")).toHaveLength(1));
    expect(emitted()).toEqual([["popup-clicked", { action: "url", target: "https://www.test/x" }]]);
    expect(fake.callsOf("shell.open")).toEqual([{ path: "https://www.test/x" }]);
  });

  it.each(["Enter", " "])("opens the target from the keyboard with %j on the picture", async (key) => {
    open({ ...launch, close_behavior: { type: "normal" }, click_action: { type: "url", target: "https://www.test/x" } });
    const picture = screen.getByRole("button", { name: "Open" });
    expect(picture).toBe(screen.getByTestId("popup-image"));
    picture.focus();
    expect(document.activeElement).toBe(picture);
    fireEvent.keyDown(picture, { key });
    await vi.waitFor(() => expect(fake.callsOf("shell.open")).toEqual([{ path: "https://www.test/x" }]));
  });

  it("closes silently when the picture fails or the configuration cannot be read", async () => {
    open(launch);
    fireEvent.error(screen.getByTestId("popup-image"));
    await vi.waitFor(() => expect(fake.callsOf("window.close")).toHaveLength(1));
    window.location.hash = "#/popup?config=%%%";
    await act(async () => void render(<PopupPage />));
    await vi.waitFor(() => expect(fake.callsOf("window.close")).toHaveLength(2));
    window.location.hash = "#/popup";
    render(<PopupPage />);
    expect(screen.getAllByTestId("popup-empty").length).toBeGreaterThan(0);
    expect(emitted()).toEqual([]);
  });
});
