// The toast host (bottom centre of the window) and the toast call that
// screens use for the outcome of a user action: toast.success(text),
// toast.error(text), toast.info(text), toast(text).
//
// The toast library is a chunk of its own, fetched once the first screen is
// on screen (or by the first toast): a toast asked for before it arrives is
// shown when it does.
//
// Toasts take the dark look of this edition's screens; only an edition with
// the theme switcher follows the light and dark colour sets of the shared
// components.

import { useEffect, useState, type ComponentType } from "react";
import type { ExternalToast, ToasterProps } from "sonner";
import { hasFeature } from "@/config/app-config";
import { afterFirstScreen } from "@/features/startup/firstScreen";

type Sonner = typeof import("sonner");

let loaded: Sonner | null = null;
let loading: Promise<Sonner> | null = null;
let askFor: () => void = () => {};
/** Resolves when the first toast is asked for. */
const firstAsked = new Promise<void>((resolve) => (askFor = resolve));

/** Fetches the toast library once; a failed fetch is tried again at the next call. */
export function loadToasts(): Promise<Sonner> {
  loading ??= import("sonner").then(
    (m) => (loaded = m),
    (e: unknown) => {
      loading = null;
      throw e;
    },
  );
  return loading;
}

function show(run: (s: Sonner) => void): void {
  if (loaded) return run(loaded);
  askFor();
  loadToasts().then(run, (e: unknown) => console.error("[toast] not loaded", e));
}

type Show = (message: string, options?: ExternalToast) => void;

export const toast: Show & { success: Show; error: Show; info: Show } = Object.assign(
  (message: string, options?: ExternalToast) => show((s) => void s.toast(message, options)),
  {
    success: (message: string, options?: ExternalToast) => show((s) => void s.toast.success(message, options)),
    error: (message: string, options?: ExternalToast) => show((s) => void s.toast.error(message, options)),
    info: (message: string, options?: ExternalToast) => show((s) => void s.toast.info(message, options)),
  },
);

const SWITCHED = {
  background: "var(--popover)",
  color: "var(--popover-foreground)",
  border: "1px solid var(--border)",
};
const DARK = {
  background: "var(--color-surface)",
  color: "var(--color-ink)",
  border: "1px solid var(--color-line-strong)",
};

export function ToastHost() {
  const [Toaster, setToaster] = useState<ComponentType<ToasterProps> | null>(() => loaded?.Toaster ?? null);
  useEffect(() => {
    if (Toaster) return;
    let alive = true;
    Promise.race([afterFirstScreen(), firstAsked])
      .then(loadToasts)
      .then(
        (s) => alive && setToaster(() => s.Toaster),
        (e: unknown) => console.error("[toast] not loaded", e),
      );
    return () => {
      alive = false;
    };
  }, [Toaster]);
  if (!Toaster) return null;
  const switched = hasFeature("themeSwitcher");
  return (
    <Toaster
      position="bottom-center"
      offset={24}
      theme={switched ? "system" : "dark"}
      toastOptions={{
        style: { ...(switched ? SWITCHED : DARK), fontFamily: "var(--font-sans)" },
      }}
    />
  );
}
