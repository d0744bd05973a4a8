import { describe, expect, it } from "vitest";
import {
  decodeLaunchConfig,
  dismissUntil,
  encodeLaunchConfig,
  isAllowedImage,
  isAllowedRoute,
  parseHistory,
  popupGeometry,
  readPopupConfig,
  shouldShowPopup,
  type PopupConfig,
  type PopupHistory,
} from "./logic";

const base: PopupConfig = {
  image_url: "https://cdn.test/p.png",
  click_action: { type: "url", target: "https://www.test/" },
  size: { width: 400, height: 300 },
  rules: {},
};
const popup = (rules: PopupConfig["rules"]): PopupConfig => ({ ...base, rules });
const hist = (h: Partial<PopupHistory>): PopupHistory => ({ count: 1, lastShown: "2026-03-10T08:00:00.000Z", ...h });

// 2026-03-10 12:30 local time (the tests run with the machine's zone; the
// time windows use local time, the dates UTC).
const at = (iso: string) => new Date(iso);

describe("popup rules", () => {
  it.each([
    ["no rules, no history", popup({}), null, false, "2026-03-10T12:00:00Z", true],
    ["before the campaign", popup({ valid_from: "2026-03-11" }), null, false, "2026-03-10T23:59:00Z", false],
    ["first day counts", popup({ valid_from: "2026-03-10", valid_until: "2026-03-10" }), null, false, "2026-03-10T00:00:00Z", true],
    ["after the campaign", popup({ valid_until: "2026-03-09" }), null, false, "2026-03-10T00:00:00Z", false],
    ["dismissed forever", popup({}), hist({ dismissedForever: true }), false, "2026-03-10T12:00:00Z", false],
    ["dismissed until today", popup({}), hist({ dismissedUntil: "2026-03-17" }), false, "2026-03-17T23:00:00Z", false],
    ["back the day after", popup({}), hist({ dismissedUntil: "2026-03-17" }), false, "2026-03-18T00:00:00Z", true],
    ["once, shown before", popup({ strategy: "once" }), hist({ count: 1 }), false, "2026-05-01T00:00:00Z", false],
    ["once, never shown", popup({ strategy: "once" }), hist({ count: 0 }), false, "2026-05-01T00:00:00Z", true],
    ["daily, same UTC day", popup({ strategy: "daily" }), hist({}), false, "2026-03-10T23:59:00Z", false],
    ["daily, next UTC day", popup({ strategy: "daily" }), hist({}), false, "2026-03-11T00:00:00Z", true],
    ["every launch, shown in this run", popup({ strategy: "every_launch" }), hist({}), true, "2026-03-10T12:00:00Z", false],
    ["every launch, new run", popup({ strategy: "every_launch" }), hist({}), false, "2026-03-10T12:00:00Z", true],
    ["interval, too soon", popup({ strategy: "interval_days", interval_days: 3 }), hist({}), false, "2026-03-12T23:00:00Z", false],
    ["interval, enough days", popup({ strategy: "interval_days", interval_days: 3 }), hist({}), false, "2026-03-13T00:00:00Z", true],
    ["interval without days", popup({ strategy: "interval_days" }), hist({}), false, "2026-03-10T12:00:00Z", true],
    ["max count reached", popup({ max_show_count: 2 }), hist({ count: 2 }), false, "2026-03-20T12:00:00Z", false],
    ["max count zero", popup({ max_show_count: 0 }), hist({ count: 9 }), false, "2026-03-20T12:00:00Z", true],
  ])("%s", (_what, p, h, shown, now, want) => {
    expect(shouldShowPopup(p, h, shown, at(now))).toBe(want);
  });

  it("matches local time windows by text, so one past midnight never matches", () => {
    const now = new Date(2026, 2, 10, 23, 30);
    expect(shouldShowPopup(popup({ time_windows: [{ start: "22:00", end: "02:00" }] }), null, false, now)).toBe(false);
    expect(shouldShowPopup(popup({ time_windows: [{ start: "09:00", end: "12:00" }, { start: "23:30", end: "23:59" }] }), null, false, now)).toBe(true);
    expect(shouldShowPopup(popup({ time_windows: [] }), null, false, now)).toBe(true);
  });

  it("reads the history record, or the latest record of an object, and nothing else", () => {
    const r = { count: 2, lastShown: "2026-03-10T08:00:00.000Z" };
    expect(parseHistory(JSON.stringify(r))).toEqual(r);
    expect(parseHistory(JSON.stringify({ a: r, b: { count: 1, lastShown: "2026-04-01T00:00:00Z" }, c: 5 }))).toEqual({
      count: 1,
      lastShown: "2026-04-01T00:00:00Z",
    });
    for (const bad of [null, "", "{", "[]", "5", JSON.stringify({ count: "2", lastShown: "x" }), JSON.stringify({ a: 1 })])
      expect(parseHistory(bad)).toBeNull();
  });

  it("a seven-day dismissal on the 10th (UTC) ends on the 17th", () => {
    expect(dismissUntil(at("2026-03-10T23:30:00Z"), 7)).toBe("2026-03-17");
    expect(dismissUntil(at("2026-12-28T01:00:00Z"), 7)).toBe("2027-01-04");
  });

  it("carries the launch configuration through Base64 with every character", () => {
    const c = {
      image_url: "https://cdn.test/图片.png?x=1&y=ü",
      click_action: { type: "app_route", target: "/deploy" },
      size: { width: 400, height: 300 },
      close_behavior: { type: "dismiss_days", dismiss_days: 3 },
    };
    // "???>" encodes to "Pz8/Pg==": plus and slash characters come up with such texts.
    const withPlus = { ...c, image_url: c.image_url + "???>~~~" };
    for (const v of [c, withPlus]) {
      const param = encodeLaunchConfig(v);
      expect(decodeLaunchConfig(`#/popup?config=${param}`)).toEqual(v);
    }
    expect(decodeURIComponent(encodeLaunchConfig(withPlus))).toMatch(/[+/]/);
    expect(decodeLaunchConfig("#/popup")).toBeUndefined();
    expect(decodeLaunchConfig("#/popup?other=1")).toBeUndefined();
    expect(decodeLaunchConfig("#/popup?config=%%%")).toBeNull();
    expect(decodeLaunchConfig(`#/popup?config=${btoa("not json")}`)).toBeNull();
    expect(decodeLaunchConfig(`#/popup?config=${btoa("{}")}`)).toBeNull();
  });

  it("places the window at the bottom right and never larger than the screen", () => {
    expect(popupGeometry({ width: 400, height: 300 }, { width: 1920, height: 1080 })).toEqual({ width: 400, height: 300, x: 1504, y: 732 });
    expect(popupGeometry({ width: 5000, height: 5000 }, { width: 1280, height: 720 })).toEqual({ width: 1248, height: 624, x: 16, y: 48 });
  });

  it("takes only complete popups, http(s) pictures and the page's own routes", () => {
    expect(readPopupConfig(base)).toEqual(base);
    expect(readPopupConfig({ ...base, rules: undefined })).toBeNull();
    expect(readPopupConfig({ ...base, size: undefined })).toBeNull();
    expect(readPopupConfig({ ...base, size: { width: 0, height: 10 } })).toBeNull();
    expect(readPopupConfig("x")).toBeNull();
    expect(isAllowedImage("https://cdn.test/a.png")).toBe(true);
    expect(isAllowedImage("http://cdn.test/a.png")).toBe(true);
    for (const bad of ["file:///etc/passwd", "javascript:alert(1)", "data:image/png;base64,xx", "halvane://localhost/x", "nope"])
      expect(isAllowedImage(bad)).toBe(false);
    expect(isAllowedRoute("/deploy")).toBe(true);
    expect(isAllowedRoute("/help")).toBe(true);
    expect(isAllowedRoute("/popup")).toBe(false);
    expect(isAllowedRoute("https://evil.test")).toBe(false);
  });
});
