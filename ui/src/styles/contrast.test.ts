// @vitest-environment node
// The texts meant to be read meet WCAG AA contrast (4.5:1) on the dark
// surfaces that they stand on.

import { readFileSync } from "node:fs";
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
});
