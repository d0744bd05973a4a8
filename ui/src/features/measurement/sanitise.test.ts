import { describe, expect, it } from "vitest";
import { MAX_PARAM_TEXT, sanitiseParams, sanitiseValue } from "./sanitise";

describe("parameter sanitising", () => {
  const cases: Array<[string, string, unknown, unknown]> = [
    ["plain text stays", "page", "dashboard", "dashboard"],
    ["numbers stay", "result_count", 12, 12],
    ["booleans stay", "is_redeploy", false, false],
    ["absent stays absent", "route_used", undefined, undefined],
    ["a secret-named parameter", "api_key", "abc", "***"],
    ["a token-named parameter", "gateway_token", "t0k", "***"],
    ["an empty secret-named parameter", "token", "", ""],
    ["a provider key in an error text", "error", "API key invalid or expired (HTTP 401): sk-abcdefghijklmnop1234", "API key invalid or expired (HTTP 401): ***"],
    ["a bearer token", "error", "sent Authorization: Bearer abc.def-ghi", "sent Authorization: ***"],
    ["a key in a query", "target", "https://x.test/v1/models/m:generateContent?key=AIzaSyD-0123456789abcdefghij&alt=1", "https://x.test/v1/models/m:generateContent?key=***&alt=1"],
    ["a JSON password", "error", '{"password":"hunter2"}', '{"password":"***"}'],
    ["a long opaque run", "error", "token 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 refused", "token *** refused"],
    ["a JWT", "error", "got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U", "got ***"],
    ["ordinary words are kept", "query", "keyboard shortcuts", "keyboard shortcuts"],
    ["a skill slug is kept", "slug", "web-search-helper", "web-search-helper"],
  ];
  it.each(cases)("%s", (_label, name, value, expected) => {
    expect(sanitiseValue(name, value as never)).toBe(expected);
  });

  it("cuts texts to the limit without splitting a character", () => {
    const long = "é".repeat(150);
    expect(Array.from(sanitiseValue("error", long) as string)).toHaveLength(MAX_PARAM_TEXT);
    const emoji = "😀".repeat(120);
    const cut = sanitiseValue("query", emoji) as string;
    expect(Array.from(cut)).toHaveLength(MAX_PARAM_TEXT);
    expect(cut).toBe("😀".repeat(MAX_PARAM_TEXT));
  });

  it("redacts before cutting, so no half secret is left", () => {
    const text = "x".repeat(90) + " sk-abcdefghijklmnopqrstuvwxyz";
    expect(sanitiseValue("error", text)).toBe("x".repeat(90) + " ***");
  });

  it("keeps the order of the parameters", () => {
    expect(Object.keys(sanitiseParams({ b: 1, a: "x", c: true })!)).toEqual(["b", "a", "c"]);
  });
});
