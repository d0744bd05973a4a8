import { describe, expect, it } from "vitest";
import { chunkRows, formatCount, gridColumns, LatestOnly, manualInstallCommand, skillPageUrl, slugSafeForCommand } from "./format";

describe("formatCount", () => {
  it.each([
    [0, "0"],
    [null, "0"],
    [undefined, "0"],
    [7, "7"],
    [999, "999"],
    [1000, "1.0K"],
    [1500, "1.5K"],
    [999_999, "1000.0K"],
    [1_000_000, "1.0M"],
    [2_345_678, "2.3M"],
  ])("%s -> %s", (n, want) => expect(formatCount(n)).toBe(want));
});

describe("grid", () => {
  it.each([
    [320, 1],
    [559, 1],
    [560, 2],
    [700, 2],
    [899, 2],
    [900, 3],
    [1400, 3],
  ])("width %d has %d columns", (w, c) => expect(gridColumns(w)).toBe(c));

  it("cuts results into rows", () => {
    expect(chunkRows([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(chunkRows([], 3)).toEqual([]);
  });
});

describe("install command", () => {
  it.each([
    ["weather", true],
    ["code-review", true],
    ["a.b_c~1", true],
    ["中文", true],
    ["", false],
    [".", false],
    ["a/b", false],
    ["x\\y", false],
    ["C:evil", false],
    ["a..b", false],
    ["-rf", false],
    ["a b", false],
    ["a;rm", false],
    ["$(x)", false],
    ["a\nb", false],
  ])("%j offered: %s", (slug, ok) => expect(slugSafeForCommand(slug)).toBe(ok));

  it("writes the tool's command", () => expect(manualInstallCommand("weather")).toBe("korvex skills install weather"));
});

describe("skill page link", () => {
  it("prefers the detail's own link", () => {
    expect(skillPageUrl("https://r.test/skills/a", "https://o.test", "a")).toBe("https://r.test/skills/a");
    expect(skillPageUrl(null, "https://o.test/", "a")).toBe("https://o.test/skills/a");
    expect(skillPageUrl(null, "", "a")).toBe("");
  });
});

describe("LatestOnly", () => {
  it("applies only the latest token", () => {
    const l = new LatestOnly();
    const a = l.next();
    const b = l.next();
    expect(l.isLatest(a)).toBe(false);
    expect(l.isLatest(b)).toBe(true);
  });
});
