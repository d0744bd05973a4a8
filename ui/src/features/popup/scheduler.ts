// The main window's side of the popup: decides once per run whether the
// remote configuration's popup is shown, opens its window, and records what
// the popup window reports.

import { appWindow, createWebviewWindow, type UnlistenFn } from "@/bridge";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";
import { fetchRemoteConfig } from "@/features/remote-config";
import { call, on as listen, type EventName, type PayloadOf } from "@/api";
import {
  DEFAULT_DELAY_SECONDS,
  dismissUntil,
  encodeLaunchConfig,
  isAllowedImage,
  isAllowedRoute,
  launchConfig,
  popupGeometry,
  readHistory,
  readPopupConfig,
  shouldShowPopup,
  writeHistory,
  type PopupConfig,
} from "./logic";

export const POPUP_WINDOW = "popup-window";

let started = false;
let listening = false;
let shownThisRun = false;
let windowOpen = false;
let unlisteners: Promise<UnlistenFn>[] = [];

/** Forgets the run's state and its listeners (tests). */
export function resetPopupScheduler(): void {
  for (const off of unlisteners) void off.then((f) => f()).catch(() => {});
  unlisteners = [];
  started = false;
  listening = false;
  shownThisRun = false;
  windowOpen = false;
}

function installListeners(): void {
  if (listening) return;
  listening = true;
  const on = <E extends EventName>(event: E, fn: (p: PayloadOf<E>) => void) => {
    const off = listen(event, fn);
    off.catch(() => {});
    unlisteners.push(off);
  };
  on("popup-shown", () => {
    reportEvent(EventCode.POPUP_SHOW);
    trackEvent("popup_show");
    const h = readHistory() ?? { count: 0, lastShown: "" };
    writeHistory({ ...h, count: h.count + 1, lastShown: new Date().toISOString() });
    shownThisRun = true;
  });
  on("popup-clicked", (p) => {
    windowOpen = false;
    reportEvent(EventCode.POPUP_CLICK);
    trackEvent("popup_click", { action_type: String(p?.action ?? ""), target: String(p?.target ?? "") });
    if (p?.action === "app_route" && isAllowedRoute(String(p.target))) {
      void appWindow.show().catch(() => {});
      void appWindow.setFocus().catch(() => {});
      window.location.hash = `#${p.target}`;
    }
  });
  on("popup-closed", () => {
    windowOpen = false;
    reportEvent(EventCode.POPUP_CLOSE);
    trackEvent("popup_close");
  });
  on("popup-dismissed", (p) => {
    const now = new Date();
    const h = readHistory() ?? { count: 0, lastShown: now.toISOString() };
    if (p?.type === "forever") h.dismissedForever = true;
    else if (p?.type === "days" && p.dismissDays) h.dismissedUntil = dismissUntil(now, p.dismissDays);
    writeHistory(h);
    reportEvent(EventCode.POPUP_DISMISS);
    trackEvent("popup_close", { dismissed: true, dismiss_type: String(p?.type ?? "") });
  });
}

/** Creates the popup window at the bottom right of the main window's screen. */
export async function openPopupWindow(popup: PopupConfig): Promise<void> {
  if (windowOpen) return;
  let screen = { width: 1920, height: 1080 };
  try {
    const m = await appWindow.currentMonitor();
    if (m && m.scaleFactor > 0) screen = { width: m.size.width / m.scaleFactor, height: m.size.height / m.scaleFactor };
  } catch {
    // no monitor known: a full-HD screen is assumed
  }
  const g = popupGeometry(popup.size, screen);
  windowOpen = true;
  try {
    await createWebviewWindow(POPUP_WINDOW, {
      url: `index.html#/popup?config=${encodeLaunchConfig(launchConfig({ ...popup, size: { width: g.width, height: g.height } }))}`,
      width: g.width,
      height: g.height,
      x: g.x,
      y: g.y,
      decorations: false,
      transparent: true,
      resizable: false,
      alwaysOnTop: true,
      skipTaskbar: true,
      focus: false,
    });
  } catch {
    // a window of that label exists already, or the shell refused it
  }
}

/** Runs once per page: reads the setting and the remote configuration and opens the popup when its rules pass. */
export async function startPopupScheduler(sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))): Promise<void> {
  if (started) return;
  started = true;
  installListeners();
  try {
    const settings = await call("get_app_settings");
    if (!settings?.news_push_enabled) return;
  } catch {
    return;
  }
  const doc = await fetchRemoteConfig().catch(() => undefined);
  const popup = readPopupConfig(doc?.popup);
  if (!popup || !isAllowedImage(popup.image_url)) return;
  if (!shouldShowPopup(popup, readHistory(), shownThisRun)) return;
  const delay = typeof popup.rules.delay_seconds === "number" ? popup.rules.delay_seconds : DEFAULT_DELAY_SECONDS;
  await sleep(Math.max(0, delay) * 1000);
  await openPopupWindow(popup);
}
