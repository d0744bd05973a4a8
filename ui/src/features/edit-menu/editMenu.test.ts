import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { editableTarget, itemStates, labelsFor, placeMenu, setupEditContextMenu, type EditMenuEnv } from ".";

function field(html: string): HTMLElement {
  document.body.innerHTML = html;
  return document.body.firstElementChild as HTMLElement;
}

describe("edit menu rules", () => {
  it.each([
    ['<input type="text">', true],
    ["<input>", true],
    ['<input type="password">', true],
    ['<input type="search">', true],
    ["<textarea></textarea>", true],
    ['<div contenteditable="true"><b>x</b></div>', true],
    ['<input type="checkbox">', false],
    ['<input type="button">', false],
    ['<input type="RANGE">', false],
    ["<button>b</button>", false],
    ["<p>plain</p>", false],
  ])("%s is editable: %s", (html, expected) => {
    const el = field(html);
    expect(editableTarget(el.querySelector("b") ?? el) !== null).toBe(expected);
  });

  it.each([
    // selected, readOnly, disabled, clipboard -> cut, copy, paste
    [false, false, false, "hi", { cut: false, copy: false, paste: true }],
    [true, false, false, "hi", { cut: true, copy: true, paste: true }],
    [true, true, false, "hi", { cut: false, copy: true, paste: false }],
    [true, false, true, "hi", { cut: false, copy: true, paste: false }],
    [false, false, false, "", { cut: false, copy: false, paste: false }],
    [false, false, false, null, { cut: false, copy: false, paste: false }],
  ])("selected=%s readOnly=%s disabled=%s clipboard=%j", (selected, readOnly, disabled, clip, expected) => {
    const input = field('<input value="hello">') as HTMLInputElement;
    input.readOnly = readOnly;
    if (selected) input.setSelectionRange(0, 3);
    else input.setSelectionRange(2, 2);
    input.disabled = disabled;
    expect(itemStates(input, clip)).toEqual({ ...expected, selectAll: true });
  });

  it("labels follow the stored language, else the page's language", () => {
    expect(labelsFor(null, "en").paste).toBe("Paste");
    expect(labelsFor("ja", "en").paste).toBe("貼り付け");
    expect(labelsFor("xx", "vi").paste).toBe("Dán");
    expect(labelsFor("zh-Hans", "en").selectAll).toBe("全选");
  });

  it.each([
    [10, 10, { left: 10, top: 10 }],
    [790, 590, { left: 800 - 120 - 4, top: 600 - 130 - 4 }],
    [790, 10, { left: 676, top: 10 }],
  ])("places a menu opened at %i,%i", (x, y, expected) => {
    expect(placeMenu(x, y, 120, 130, 800, 600)).toEqual(expected);
  });

  it("never goes below 0 in a window smaller than the menu", () => {
    expect(placeMenu(50, 50, 120, 130, 100, 100)).toEqual({ left: 0, top: 0 });
  });
});

describe("edit menu in the document", () => {
  let env: EditMenuEnv & { execs: unknown[][] };
  let remove: () => void;
  beforeEach(() => {
    const execs: unknown[][] = [];
    env = {
      execs,
      readClipboard: vi.fn(async () => "clip"),
      writeClipboard: vi.fn(async () => null),
      exec: (c, v) => (execs.push(v === undefined ? [c] : [c, v]), true),
      storedLanguage: () => null,
      pageLanguage: () => "en",
    };
    remove = setupEditContextMenu(env);
  });
  afterEach(() => {
    remove();
    document.body.innerHTML = "";
  });

  const rightClick = (el: Element) => {
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    el.dispatchEvent(ev);
    return ev;
  };
  const menu = () => document.getElementById("edit-context-menu");
  const items = () => [...menu()!.children].map((c) => `${c.textContent}${c.classList.contains("disabled") ? " (off)" : ""}`);

  it("opens on fields with the page's language, suppresses the system menu everywhere, and pastes", async () => {
    const input = field('<div><input id="f" value="abc"><button>b</button></div>').querySelector("input")!;
    expect(rightClick(input).defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(menu()?.style.display).toBe("block"));
    expect(items()).toEqual(["Cut (off)", "Copy (off)", "Paste", "Select All"]);

    menu()!.querySelector('[data-item="paste"]')!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    expect(menu()!.style.display).toBe("none");
    await vi.waitFor(() => expect(env.execs).toEqual([["insertText", "clip"]]));

    const button = document.querySelector("button")!;
    expect(rightClick(button).defaultPrevented).toBe(true);
    expect(menu()!.style.display).toBe("none");
  });

  it("does not read the clipboard for a read-only field and closes on Escape and outside presses", async () => {
    const input = field('<input readonly value="abc">') as HTMLInputElement;
    rightClick(input);
    await vi.waitFor(() => expect(menu()?.style.display).toBe("block"));
    expect(env.readClipboard).not.toHaveBeenCalled();
    expect(items()).toEqual(["Cut (off)", "Copy (off)", "Paste (off)", "Select All"]);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(menu()!.style.display).toBe("none");
    rightClick(input);
    await vi.waitFor(() => expect(menu()?.style.display).toBe("block"));
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(menu()!.style.display).toBe("none");
  });
});
