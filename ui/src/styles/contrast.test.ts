// @vitest-environment node
// The texts meant to be read meet WCAG AA contrast (4.5:1) on the dark
// surfaces that they stand on.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const tokens = readFileSync(new URL("./tokens.css", import.meta.url), "utf8");

type Rgba = [number, number, number, number];
function token(name: string): Rgba {
  const value = new RegExp(`--color-${name}:\\s*([^;]+);`).exec(tokens)?.[1].trim() ?? "";
  const hex = /^#([0-9a-f]{6})$/i.exec(value);
  if (hex) return [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16)).concat(1) as Rgba;
  const rgb = /^rgb\((\d+) (\d+) (\d+)(?: \/ ([\d.]+))?\)$/.exec(value);
  if (!rgb) throw new Error(`--color-${name}: ${value}`);
  return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), rgb[4] === undefined ? 1 : Number(rgb[4])];
}
const over = (fg: Rgba, bg: [number, number, number]) => fg.slice(0, 3).map((c, i) => c * fg[3] + bg[i] * (1 - fg[3])) as [number, number, number];
const luminance = (rgb: number[]) =>
  rgb
    .map((c) => c / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
function contrast(a: number[], b: number[]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe("text contrast", () => {
  // The wizard's cards stand on the body's gradient at about (30, 40, 55).
  const backgrounds: Record<string, [number, number, number]> = {
    app: token("app").slice(0, 3) as [number, number, number],
    surface: token("surface").slice(0, 3) as [number, number, number],
    "wizard card": [30, 40, 55],
  };
  it.each(["ink", "ink-muted", "ink-faint"].flatMap((text) => Object.keys(backgrounds).map((bg) => [text, bg])))("%s on %s", (text, bg) => {
    const ratio = contrast(over(token(text), backgrounds[bg]), backgrounds[bg]);
    expect(ratio).toBeGreaterThanOrEqual(4.5);
  });

  // Links and texts in the primary hue take its lighter shade; filled buttons
  // with white text its darker ones. The primary blue itself (about 4:1 on
  // the panels) marks selections, rings and borders, which need 3:1.
  it.each(Object.keys(backgrounds))("primary-ink on %s", (bg) => {
    expect(contrast(over(token("primary-ink"), backgrounds[bg]), backgrounds[bg])).toBeGreaterThanOrEqual(4.5);
  });
  it.each(["primary-strong", "primary-deep", "accent-from", "accent-to"])("white on %s", (fill) => {
    expect(contrast([255, 255, 255], token(fill).slice(0, 3))).toBeGreaterThanOrEqual(4.5);
  });
  it.each(Object.keys(backgrounds))("primary as a border on %s", (bg) => {
    expect(contrast(token("primary").slice(0, 3), backgrounds[bg])).toBeGreaterThanOrEqual(3);
  });
  it("the screens use those shades for text", () => {
    const sources: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const file = join(dir, name);
        if (statSync(file).isDirectory()) walk(file);
        else if (file.endsWith(".tsx") && !file.includes(".test.")) sources.push(file);
      }
    };
    walk(new URL("..", import.meta.url).pathname);
    const faults: string[] = [];
    for (const file of sources) {
      const text = readFileSync(file, "utf8");
      if (/\btext-primary(?![-\w])/.test(text)) faults.push(`${file}: text-primary`);
      for (const cls of text.match(/className=(?:"[^"]*"|\{`[^`]*`\})/g) ?? [])
        if (/\btext-white\b/.test(cls)) {
          if (/\bbg-(?:primary|blue-500)(?![-\w/])/.test(cls)) faults.push(`${file}: white on the primary blue`);
          if (/\b(?:from-red-500|to-orange-500)\b/.test(cls)) faults.push(`${file}: white on the light red-orange gradient`);
        }
    }
    expect(faults).toEqual([]);
  });
});
