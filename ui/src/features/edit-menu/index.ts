// The edit context menu of fields (Cut, Copy, Paste, Select All), loaded as
// its own chunk at start. The system's own context menu never shows.

import { readClipboardText, writeClipboardText } from "@/bridge";
import { i18n } from "@/i18n";
import { LANGUAGE_STORAGE_KEY } from "@/i18n/languages";

type Item = "cut" | "copy" | "paste" | "selectAll";
const ITEMS: Item[] = ["cut", "copy", "paste", "selectAll"];

export const EDIT_MENU_LABELS: Record<string, Record<Item, string>> = {
  "zh-Hans": { cut: "剪切", copy: "复制", paste: "粘贴", selectAll: "全选" },
  "zh-Hant": { cut: "剪下", copy: "複製", paste: "貼上", selectAll: "全選" },
  en: { cut: "Cut", copy: "Copy", paste: "Paste", selectAll: "Select All" },
  ja: { cut: "切り取り", copy: "コピー", paste: "貼り付け", selectAll: "すべて選択" },
  vi: { cut: "Cắt", copy: "Sao chép", paste: "Dán", selectAll: "Chọn tất cả" },
};

const NOT_TEXT_INPUTS = new Set(["button", "submit", "reset", "file", "image", "checkbox", "radio", "range", "color", "hidden"]);

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLElement;

/** The editable field that a right-click hit, or null. */
export function editableTarget(target: EventTarget | null): Field | null {
  if (!(target instanceof Element)) return null;
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement) return NOT_TEXT_INPUTS.has(target.type.toLowerCase()) ? null : target;
  const host = target.closest<HTMLElement>("[contenteditable]");
  if (host && host.getAttribute("contenteditable") !== "false" && host.isContentEditable !== false) return host;
  return null;
}

const isTextControl = (f: Field): f is HTMLInputElement | HTMLTextAreaElement =>
  f instanceof HTMLInputElement || f instanceof HTMLTextAreaElement;

function hasSelection(f: Field): boolean {
  if (isTextControl(f)) {
    try {
      return f.selectionStart !== null && f.selectionStart !== f.selectionEnd;
    } catch {
      return false;
    }
  }
  const sel = f.ownerDocument.getSelection();
  return !!sel && !sel.isCollapsed;
}

const isLocked = (f: Field) => isTextControl(f) && (f.readOnly || f.disabled);

/** Which items are enabled for the field, given the clipboard's text. */
export function itemStates(f: Field, clipboardText: string | null): Record<Item, boolean> {
  const selected = hasSelection(f);
  const locked = isLocked(f);
  return {
    cut: selected && !locked,
    copy: selected,
    paste: !locked && !!clipboardText,
    selectAll: true,
  };
}

/** The menu's labels: the stored language's, else the page's current language's. */
export function labelsFor(stored: string | null, pageLanguage: string): Record<Item, string> {
  return (stored && EDIT_MENU_LABELS[stored]) || EDIT_MENU_LABELS[pageLanguage] || EDIT_MENU_LABELS.en;
}

/** Where the menu goes: at the pointer, pulled inside the window 4 px from its edges, never below 0. */
export function placeMenu(x: number, y: number, menuW: number, menuH: number, winW: number, winH: number) {
  let left = x;
  let top = y;
  if (left + menuW > winW) left = winW - menuW - 4;
  if (top + menuH > winH) top = winH - menuH - 4;
  return { left: Math.max(0, left), top: Math.max(0, top) };
}

export interface EditMenuEnv {
  readClipboard(): Promise<string | null>;
  writeClipboard(text: string): Promise<unknown>;
  /** The document's editing command; false when it did not run. */
  exec(command: "cut" | "copy" | "insertText" | "selectAll", value?: string): boolean;
  storedLanguage(): string | null;
  pageLanguage(): string;
}

async function readClipboardAny(): Promise<string | null> {
  try {
    return await readClipboardText();
  } catch {
    return navigator.clipboard ? await navigator.clipboard.readText() : null;
  }
}

export const defaultEnv: EditMenuEnv = {
  readClipboard: readClipboardAny,
  writeClipboard: (text) => writeClipboardText(text),
  exec: (command, value) => {
    try {
      return document.execCommand(command, false, value);
    } catch {
      return false;
    }
  },
  storedLanguage: () => {
    try {
      return window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
    } catch {
      return null;
    }
  },
  pageLanguage: () => i18n.language(),
};

function selectedText(f: Field): string {
  if (isTextControl(f)) return f.value.slice(f.selectionStart ?? 0, f.selectionEnd ?? 0);
  return f.ownerDocument.getSelection()?.toString() ?? "";
}

let installed: (() => void) | null = null;

/** Installs the menu's document-wide listeners (once); returns the function that removes them. */
export function setupEditContextMenu(env: EditMenuEnv = defaultEnv, doc: Document = document): () => void {
  if (installed) return installed;
  const win = doc.defaultView ?? window;
  let menu: HTMLDivElement | null = null;
  let openToken = 0;

  const close = () => {
    openToken++;
    if (menu) menu.style.display = "none";
  };

  const ensureMenu = () => {
    if (!menu) {
      menu = doc.getElementById("edit-context-menu") as HTMLDivElement | null;
      if (!menu) {
        menu = doc.createElement("div");
        menu.id = "edit-context-menu";
        doc.body.appendChild(menu);
      }
    }
    return menu;
  };

  async function run(item: Item, field: Field) {
    field.focus();
    if (item === "cut" || item === "copy") {
      if (!env.exec(item)) {
        // The document refused (no user gesture it accepts): use the system clipboard directly.
        const text = selectedText(field);
        if (text) {
          await env.writeClipboard(text).catch(() => {});
          if (item === "cut" && !isLocked(field)) env.exec("insertText", "");
        }
      }
    } else if (item === "paste") {
      let text: string | null = null;
      try {
        text = await env.readClipboard();
      } catch {
        text = null;
      }
      if (text) {
        field.focus();
        env.exec("insertText", text);
      }
    } else if (isTextControl(field)) {
      field.select();
    } else {
      env.exec("selectAll");
    }
  }

  async function open(e: MouseEvent, field: Field) {
    const token = ++openToken;
    let clip: string | null = null;
    if (!isLocked(field)) {
      try {
        clip = await env.readClipboard();
      } catch {
        clip = null;
      }
    }
    if (token !== openToken) return;
    const states = itemStates(field, clip);
    const labels = labelsFor(env.storedLanguage(), env.pageLanguage());
    const m = ensureMenu();
    m.replaceChildren();
    for (const item of ITEMS) {
      const el = doc.createElement("div");
      el.className = states[item] ? "edit-context-menu-item" : "edit-context-menu-item disabled";
      el.dataset.item = item;
      el.textContent = labels[item];
      if (states[item]) {
        el.addEventListener("mousedown", (ev) => {
          ev.preventDefault();
          ev.stopPropagation();
          close();
          void run(item, field);
        });
      }
      m.appendChild(el);
    }
    m.style.display = "block";
    const rect = m.getBoundingClientRect();
    const { left, top } = placeMenu(e.clientX, e.clientY, rect.width, rect.height, win.innerWidth, win.innerHeight);
    m.style.left = `${left}px`;
    m.style.top = `${top}px`;
  }

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    const field = editableTarget(e.target);
    if (field) void open(e, field);
    else close();
  };
  const onMouseDown = (e: MouseEvent) => {
    if (menu && menu.style.display !== "none" && !(e.target instanceof Node && menu.contains(e.target))) close();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") close();
  };

  doc.addEventListener("contextmenu", onContextMenu);
  doc.addEventListener("mousedown", onMouseDown);
  doc.addEventListener("keydown", onKey);
  win.addEventListener("blur", close);
  win.addEventListener("resize", close);

  installed = () => {
    doc.removeEventListener("contextmenu", onContextMenu);
    doc.removeEventListener("mousedown", onMouseDown);
    doc.removeEventListener("keydown", onKey);
    win.removeEventListener("blur", close);
    win.removeEventListener("resize", close);
    menu?.remove();
    installed = null;
  };
  return installed;
}
