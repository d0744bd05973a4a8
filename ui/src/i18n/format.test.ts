import { describe, expect, it } from "vitest";
import { FormatError, formatText, placeholdersOf } from "./format";

describe("formatText", () => {
  it.each([
    ["placeholder", "✅ {port} is available", { port: 18789 }, "✅ 18789 is available"],
    ["white space around the name", "{ port }/{port\t}", { port: 1 }, "1/1"],
    ["shortest decimal form", "{a} {b} {c}", { a: 512.3, b: 2.0, c: 0.1 + 0.2 }, "512.3 2 0.30000000000000004"],
    ["booleans", "reachable={reachable}", { reachable: false }, "reachable=false"],
    ["text parameter inserted as given", "{path}", { path: "C:\\a {b}" }, "C:\\a {b}"],
    ["leading spaces kept", "  ✗ Removed: {path}", { path: "/x" }, "  ✗ Removed: /x"],
    ["unused parameters ignored", "✅ done", { count: 3 }, "✅ done"],
    ["ordinary apostrophe", "Don't have an account? {name}", { name: "X" }, "Don't have an account? X"],
    ["quoted braces", "'{literal}' {n}", { n: 1 }, "{literal} 1"],
    ["quoted stretch holds braces to the next apostrophe", "a '{b} {c}' d", {}, "a {b} {c} d"],
    ["doubled apostrophe writes one", "it''s", {}, "it's"],
    ["quote open to the end", "x '}y{", {}, "x }y{"],
    ["stray closing brace is literal", "a } b", {}, "a } b"],
    ["repeated placeholder", "{n}+{n}", { n: 2 }, "2+2"],
  ])("%s", (_name, text, params, expected) => {
    expect(formatText(text, params)).toBe(expected);
  });

  it.each([
    ["missing parameter", "Failed: {error}", {}],
    ["undefined parameter", "Failed: {error}", { error: undefined }],
    ["empty placeholder", "a {} b", {}],
    ["blank placeholder", "a {  } b", {}],
    ["foreign character in the name", "{a-b}", { "a-b": 1 }],
    ["nested brace", "{a{b}", { b: 1 }],
    ["brace left open", "size {size", { size: 1 }],
  ])("rejects %s", (_name, text, params) => {
    expect(() => formatText(text, params)).toThrow(FormatError);
  });

  it("lists placeholders without repeats and ignores quoted ones", () => {
    expect(placeholdersOf("{b} '{x}' {a} {b}")).toEqual(["a", "b"]);
    expect(placeholdersOf("none")).toEqual([]);
  });
});
