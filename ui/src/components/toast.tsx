// The toast host (bottom centre of the window) and the toast call that
// screens use for the outcome of a user action: toast.success(text),
// toast.error(text), toast(text).
//
// Toasts take the dark look of this edition's screens; only an edition with
// the theme switcher follows the light and dark colour sets of the shared
// components.

import { Toaster, toast } from "sonner";
import { hasFeature } from "@/config/app-config";

export { toast };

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
