import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { installDevtoolsKeys, isDevtoolsKey } from "./devtools";
import { isPopupHash, markPopupRoot } from "./popupMode";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => fake.uninstall());

const press = (init: KeyboardEventInit) => {
  const e = new KeyboardEvent("keydown", { cancelable: true, ...init });
  document.dispatchEvent(e);
  return e;
};

describe("developer-tools keys", () => {
  it.each([
    [{ key: "F12" }, true],
    [{ key: "I", ctrlKey: true, shiftKey: true }, true],
    [{ key: "J", ctrlKey: true, shiftKey: true }, true],
    [{ key: "C", ctrlKey: true, shiftKey: true }, true],
    [{ key: "i", ctrlKey: true, shiftKey: true }, false],
    [{ key: "I", ctrlKey: true, shiftKey: false }, false],
    [{ key: "F11" }, false],
  ])("%o is a developer key: %s", (e, expected) => {
    expect(isDevtoolsKey({ ctrlKey: false, shiftKey: false, ...e })).toBe(expected);
  });

  it.each([
    ["enabled", (f: FakeBridge) => f.answer("is_devtools_enabled", true), 1],
    ["disabled", (f: FakeBridge) => f.answer("is_devtools_enabled", false), 0],
    ["unknown (the call fails)", (f: FakeBridge) => f.reject("is_devtools_enabled", "x"), 0],
  ])("suppresses the keys and toggles only when %s", async (_, script, toggles) => {
    script(fake);
    const off = installDevtoolsKeys();
    await vi.waitFor(() => expect(fake.callsOf("is_devtools_enabled")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(press({ key: "F12" }).defaultPrevented).toBe(true);
    expect(press({ key: "a" }).defaultPrevented).toBe(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf("webview.internal_toggle_devtools")).toHaveLength(toggles);
    off();
  });
});

describe("popup-root mode", () => {
  it("marks the root square and transparent only for #/popup", () => {
    expect([isPopupHash("#/popup"), isPopupHash("#/popup?id=3"), isPopupHash("#/"), isPopupHash("")]).toEqual([true, true, false, false]);
    const root = document.createElement("div");
    markPopupRoot(root);
    expect(root.classList.contains("popup-window")).toBe(true);
    expect(root.getAttribute("style")).toContain("border-radius:0");
  });
});
