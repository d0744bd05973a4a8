// Build settings that the page needs (maker hosts, analytics identifiers, the
// support address). The build puts their values into the bundle (see
// vite.config.ts); at start the page asks the back end for the effective
// values, which differ only where a HALVANE_<NAME> override is set (tests).

declare const __HALVANE_PAGE_SETTINGS__: Record<string, string> | undefined;
declare const __HALVANE_VERSION__: string | undefined;

/** The program's version this page was built with (CMake's project version;
 * the running program answers the same through `getVersion()`). */
export const BUILD_VERSION: string = typeof __HALVANE_VERSION__ === "string" ? __HALVANE_VERSION__ : "";

const BUILT_IN: Readonly<Record<string, string>> =
  typeof __HALVANE_PAGE_SETTINGS__ === "object" && __HALVANE_PAGE_SETTINGS__ !== null ? __HALVANE_PAGE_SETTINGS__ : {};

let current: Record<string, string> = { ...BUILT_IN };
const listeners = new Set<() => void>();

/** The value of a setting, or "" when it is not configured. */
export function pageSetting(name: string): string {
  return current[name] ?? "";
}

/** Replaces the values of the named settings (null or "" = not configured). */
export function applyPageSettings(values: Record<string, string | null | undefined>): void {
  const next = { ...current };
  for (const [name, value] of Object.entries(values)) {
    if (typeof value === "string" && value !== "") next[name] = value;
    else delete next[name];
  }
  current = next;
  for (const fn of [...listeners]) fn();
}

/** Back to the values of the build (for tests). */
export function resetPageSettings(): void {
  current = { ...BUILT_IN };
  for (const fn of [...listeners]) fn();
}

export function onPageSettingsChange(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/**
 * Fills "${NAME}" placeholders of a template text. A text that names a
 * setting which is not configured becomes "" as a whole, so a half-built
 * address never leaves the page.
 */
export function fillSettings(template: string, lookup: (name: string) => string = pageSetting): string {
  let missing = false;
  const out = template.replace(/\$\{([A-Z0-9_]+)\}/g, (_, name: string) => {
    const v = lookup(name);
    if (v === "") missing = true;
    return v;
  });
  return missing ? "" : out;
}
