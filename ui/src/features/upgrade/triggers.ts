// When the main window checks for an update: once shortly after start-up,
// and whenever the tray menu asks.

import { useEffect } from "react";
import type { UnlistenFn } from "@/bridge";
import { on } from "@/api";
import { useUpgradeStore } from "./store";

export const STARTUP_CHECK_DELAY_MS = 3000;

export function useUpdateTriggers(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    const timer = setTimeout(() => void useUpgradeStore.getState().checkForUpdate(false), STARTUP_CHECK_DELAY_MS);
    const unlisten: Promise<UnlistenFn | null> = on("tray-check-update", () => {
      void useUpgradeStore.getState().checkForUpdate(true);
    }).catch(() => null);
    return () => {
      clearTimeout(timer);
      void unlisten.then((off) => off?.()).catch(() => {});
    };
  }, [enabled]);
}
