import { describe, expect, it } from "vitest";
import { verifyErrorMessage } from "./apiErrors";
import { CATALOGUES, flattenCatalogue } from "@/i18n/catalog";
import { formatText } from "@/i18n/format";
import { barWidth, formatBytes, formatUptime, percentText, share, uptimeText } from "./format";
import { dashboardProviders, recogniseProvider } from "./providers";
import { chatUrl } from "./controller";

describe("formatUptime", () => {
  it.each([
    [0, [["dashboard.n_seconds", { seconds: 0 }]]],
    [1, [["dashboard.n_second", { seconds: 1 }]]],
    [59, [["dashboard.n_seconds", { seconds: 59 }]]],
    [60, [["dashboard.n_minute", { minutes: 1 }]]],
    [3599, [["dashboard.n_minutes", { minutes: 59 }]]],
    [3600, [["dashboard.n_hour", { hours: 1 }], ["dashboard.n_minutes", { minutes: 0 }]]],
    [3660, [["dashboard.n_hour", { hours: 1 }], ["dashboard.n_minute", { minutes: 1 }]]],
    [86399, [["dashboard.n_hours", { hours: 23 }], ["dashboard.n_minutes", { minutes: 59 }]]],
    [90000, [["dashboard.n_day", { days: 1 }], ["dashboard.n_hour", { hours: 1 }]]],
    [2 * 86400, [["dashboard.n_days", { days: 2 }], ["dashboard.n_hours", { hours: 0 }]]],
    [-5, [["dashboard.n_seconds", { seconds: 0 }]]],
    [Number.NaN, [["dashboard.n_seconds", { seconds: 0 }]]],
  ])("%s seconds", (seconds, parts) => {
    expect(formatUptime(seconds)).toEqual(parts.map(([key, params]) => ({ key, params })));
  });

  // Every offered language reads its units right: English singular for 1, the same word in the others.
  it.each([
    ["en", 1, "1 second"],
    ["en", 61, "1 minute"],
    ["en", 3660, "1 hour 1 minute"],
    ["en", 2 * 86400 + 3600, "2 days 1 hour"],
    ["en", null, ""],
    ["zh-Hant", 3660, "1 小時 1 分鐘"],
    ["ja", 90000, "1 日 1 時間"],
    ["vi", 61, "1 phút"],
  ] as const)("%s: %s seconds", (language, seconds, text) => {
    const dict = flattenCatalogue(CATALOGUES[language]);
    const t = (key: string, params: Record<string, number>) => formatText(dict.get(key)!, params);
    expect(uptimeText(t, seconds)).toBe(text);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [1024 * 1024 * 2, "2 MB"],
    [1073741824, "1 GB"],
    [1234567890, "1.15 GB"],
    [1024 ** 4 * 3.456, "3.46 TB"],
    [1024 ** 6, `${1024 * 1024} TB`],
    [-1, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    ["12", "0 B"],
    [null, "0 B"],
    [0.5, "0.5 B"],
  ])("%s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("shares and bars", () => {
  it.each([
    [50, 100, 50],
    [10, 0, null],
    [10, -4, null],
    [200, 100, 100],
  ])("share(%s, %s)", (used, total, want) => {
    expect(share(used, total)).toBe(want);
  });
  it("an unknown share shows -- and an empty bar", () => {
    expect(percentText(null)).toBe("--");
    expect(barWidth(null)).toBe("0%");
    expect(percentText(12.345)).toBe("12.3%");
    expect(barWidth(150)).toBe("100%");
  });
});

describe("verifyErrorMessage", () => {
  it.each([
    ["API request failed (HTTP 402): no money", { key: "dashboard.api_valid_insufficient", params: { name: "OpenAI" } }],
    ["Insufficient Balance on account", { key: "dashboard.api_valid_insufficient", params: { name: "OpenAI" } }],
    ["API key invalid or expired (HTTP 401): bad", { key: "dashboard.api_invalid" }],
    ["Invalid API key provided", { key: "dashboard.api_invalid" }],
    ["Authentication failed", { key: "dashboard.api_invalid" }],
    ["API request failed (HTTP 404): nope", { key: "dashboard.model_not_found", params: { model: "gpt-4o" } }],
    ["API request failed (HTTP 429): slow down", { key: "dashboard.rate_limit" }],
    ["API key invalid or expired (HTTP 403): denied", { text: "API key invalid or expired (HTTP 403): denied" }],
    ["API Key 无效 (HTTP 400): API_KEY_INVALID", { text: "API Key 无效 (HTTP 400): API_KEY_INVALID" }],
    ["connection refused", { text: "connection refused" }],
    // the first matching row wins: 402 before 401
    ["HTTP 402 then 401", { key: "dashboard.api_valid_insufficient", params: { name: "OpenAI" } }],
  ])("%s", (error, want) => {
    expect(verifyErrorMessage(error, "OpenAI", "gpt-4o")).toEqual(want);
  });
});

describe("providers", () => {
  const settings: Record<string, string> = {
    PROVIDER_OPENAI_BASE: "https://api.openai.test/",
    PROVIDER_GEMINI_BASE: "https://gemini.example.test",
    PROVIDER_DEEPSEEK_BASE: "https://api.deepseek.test",
    PROVIDER_CLAUDE_BASE: "https://api.claude.test",
    PROVIDER_AZURE_FOUNDRY_BASE: "https://foundry.example.test",
    PROVIDER_AZURE_FOUNDRY_SIGNUP_URL: "https://portal.example.test/",
  };
  const providers = dashboardProviders((n) => settings[n] ?? "");

  it("builds the default endpoints from the origin settings", () => {
    expect(providers.map((p) => [p.id, p.defaultEndpoint, p.defaultModel])).toEqual([
      ["openai", "https://api.openai.test/v1", "gpt-4o"],
      ["gemini", "https://gemini.example.test/v1beta/openai", "gemini-2.0-flash"],
      ["deepseek", "https://api.deepseek.test/v1", "deepseek-chat"],
      ["claude", "https://api.claude.test/v1", "claude-sonnet-4-20250514"],
      ["azure-foundry", "https://foundry.example.test", "gpt-4o"],
    ]);
    const azure = providers[4];
    expect([azure.registerUrl, azure.apiKeyUrl]).toEqual(["https://portal.example.test/", "https://portal.example.test/"]);
    expect(providers.every((p) => p.authChoice === "custom-api-key" && p.compatibility === "openai")).toBe(true);
  });

  it.each([
    ["https://api.openai.test/v1", "openai"],
    ["http://proxy.local/?u=gemini.example.test", "gemini"],
    ["HTTPS://API.DEEPSEEK.TEST/v1", null],
    ["https://api.claude.test", "claude"],
    ["https://somewhere.else/v1", null],
    ["", null],
  ])("recognises %s", (url, id) => {
    expect(recogniseProvider(url, providers)).toBe(id);
  });

  it("an unconfigured origin gives no endpoint and is never recognised", () => {
    const none = dashboardProviders(() => "");
    expect(none.every((p) => p.defaultEndpoint === "")).toBe(true);
    expect(recogniseProvider("https://anything/v1", none)).toBeNull();
  });
});

describe("chat address and port field", () => {
  it.each([
    [18789, "abc", "http://127.0.0.1:18789/#token=abc"],
    [18789, null, "http://127.0.0.1:18789"],
    [18789, "", "http://127.0.0.1:18789"],
    [4000, "a b&c#d/é", "http://127.0.0.1:4000/#token=a%20b%26c%23d%2F%C3%A9"],
  ])("port %s token %s", (port, token, url) => {
    expect(chatUrl(port, token)).toBe(url);
  });
});
