import { afterEach, describe, expect, it } from "vitest";
import {
  autoUpdateEnabled,
  formatBytes,
  packageFileName,
  productKeyFor,
  releaseNoteLines,
  rememberSkippedVersion,
  requestLanguage,
  skippedVersion,
} from "./logic";

afterEach(() => localStorage.clear());

describe("update rules", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [150 * 1048576 + 52429, "150.1 MB"],
  ])("formats %d bytes as %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    ["https://files.test/releases/Halvane-1.4.0-setup.exe", "Halvane-1.4.0-setup.exe"],
    ["https://files.test/releases/", "update-package"],
    ["https://files.test/a/..", "update-package"],
    ["https://files.test/a/.", "update-package"],
    ["https://files.test/a/..\\..\\evil", "update-package"],
    ["https://files.test/a/x%2F..", "x%2F.."],
    ["no-slash.bin", "no-slash.bin"],
    ["", "update-package"],
  ])("saves %s as %s", (url, name) => {
    expect(packageFileName(url)).toBe(name);
  });

  it("takes the non-empty lines of the release notes", () => {
    expect(releaseNoteLines("a\n\n  \r\nb\r\n")).toEqual(["a", "b"]);
    expect(releaseNoteLines("")).toEqual([]);
  });

  it("maps platform keys to product keys", () => {
    expect(productKeyFor("win-x64")).toBe("Korvex-Windows");
    expect(productKeyFor("darwin-arm64")).toBe("Korvex-Mac-Arm");
    expect(productKeyFor("linux-arm64")).toBeNull();
    expect(productKeyFor("toString")).toBeNull();
  });

  it("reads the stored preferences", () => {
    expect(autoUpdateEnabled()).toBe(true);
    localStorage.setItem("korvex_auto_update", "1");
    expect(autoUpdateEnabled()).toBe(true);
    localStorage.setItem("korvex_auto_update", "0");
    expect(autoUpdateEnabled()).toBe(false);
    expect(skippedVersion()).toBeNull();
    rememberSkippedVersion("1.4.0");
    expect(skippedVersion()).toBe("1.4.0");
    expect(requestLanguage()).toBe("en");
    localStorage.setItem("korvex-language", "ja");
    expect(requestLanguage()).toBe("ja");
  });
});
