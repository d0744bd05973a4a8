// Pure rules of the update check: sizes, the package's file name, release
// notes, the product key and the two stored preferences.

import { APP_CONFIG } from "@/config/app-config";

export const AUTO_UPDATE_KEY = "korvex_auto_update";
export const SKIPPED_VERSION_KEY = "korvex_skipped_version";
export const FALLBACK_PACKAGE_NAME = "update-package";

/** "0 B", "512 B", "1.5 KB", "12.3 MB" (1,024-based). */
export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  if (bytes < 1024) return `${Math.floor(bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/**
 * The file name the package is saved under: the part of the address after its
 * last "/". Only a plain name is taken; an empty one, "." or "..", or one that
 * holds a backslash or a control character becomes "update-package".
 */
export function packageFileName(url: string): string {
  const name = url.slice(url.lastIndexOf("/") + 1);
  // eslint-disable-next-line no-control-regex
  if (name === "" || name === "." || name === ".." || /[\\\u0000-\u001f]/.test(name)) return FALLBACK_PACKAGE_NAME;
  return name;
}

/** The non-empty lines of the release notes. */
export function releaseNoteLines(notes: string): string[] {
  return notes.split(/\r?\n/).filter((line) => line.trim() !== "");
}

/** The version service's product key for a platform key, or null. */
export function productKeyFor(platformKey: string): string | null {
  const keys = APP_CONFIG.api.vinfoProductKeys as Record<string, string | undefined>;
  const key = Object.prototype.hasOwnProperty.call(keys, platformKey) ? keys[platformKey] : undefined;
  return key ? key : null;
}

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

function read(storage: Storage | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** Automatic checks are on unless "korvex_auto_update" is "0". */
export function autoUpdateEnabled(storage: Storage | null = pageStorage()): boolean {
  return read(storage, AUTO_UPDATE_KEY) !== "0";
}

export function skippedVersion(storage: Storage | null = pageStorage()): string | null {
  return read(storage, SKIPPED_VERSION_KEY);
}

export function rememberSkippedVersion(version: string, storage: Storage | null = pageStorage()): void {
  try {
    storage?.setItem(SKIPPED_VERSION_KEY, version);
  } catch {
    // storage full or refused: the choice lasts for this run only
  }
}

/** The page's language as the version service is told it. */
export function requestLanguage(storage: Storage | null = pageStorage()): string {
  return read(storage, "korvex-language") || APP_CONFIG.i18n.defaultLanguage;
}
