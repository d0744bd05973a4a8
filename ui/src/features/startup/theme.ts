// The stored look ("korvex-theme": "system", "light" or "dark"), applied at
// start only when the edition has the theme switcher.

import { hasFeature } from "@/config/app-config";

export const THEME_STORAGE_KEY = "korvex-theme";

export function readTheme(): string {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY) ?? "system";
  } catch {
    return "system";
  }
}

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  const prefersDark = typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
  root.classList.toggle("dark", theme === "dark" || (theme === "system" && prefersDark));
}

export function applyStartupTheme(): void {
  if (hasFeature("themeSwitcher")) applyTheme(readTheme());
}
