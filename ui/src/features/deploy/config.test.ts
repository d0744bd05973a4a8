import { describe, expect, it } from "vitest";
import { portDigits, portOf } from "@/lib/port";
import { deployProviders, onboardArgs, portAfterCheck } from "./config";

const origins = {
  openai: "https://openai.test",
  gemini: "https://gemini.test",
  deepseek: "https://deepseek.test",
  anthropic: "https://anthropic.test",
  azureFoundry: "https://foundry.test",
};

describe("port field", () => {
  // What the field keeps of a typed text, and the port it then names (null: none).
  it.each([
    ["18790", "18790", 18790],
    ["18790abc", "18790", 18790],
    ["abc", "", null],
    ["", "", null],
    ["0", "0", null],
    ["-5", "5", 5],
    ["70000", "70000", null],
    ["65535", "65535", 65535],
    ["1234567", "12345", 12345],
  ])("%j keeps %j, port %s", (typed, kept, port) => {
    expect(portDigits(typed)).toBe(kept);
    expect(portOf(kept)).toBe(port);
  });

  it("switches to the suggestion only when the port is taken", () => {
    expect(portAfterCheck(18789, { available: false, suggested_port: 18790 })).toBe(18790);
    expect(portAfterCheck(18789, { available: true, suggested_port: 18789 })).toBe(18789);
  });
});

describe("onboarding arguments", () => {
  const providers = deployProviders(origins);

  it("lists the providers in order with their endpoints", () => {
    expect(providers.map((p) => p.id)).toEqual(["skip", "openai", "gemini", "deepseek", "claude", "azure-foundry"]);
    expect(providers[2]).toMatchObject({ baseUrl: "https://gemini.test/v1beta/openai", modelId: "gemini-2.0-flash" });
    expect(providers[5].baseUrl).toBe("https://foundry.test");
    expect(deployProviders({ ...origins, openai: "https://o.test/", deepseek: "" }).map((p) => p.baseUrl).slice(1, 4)).toEqual([
      "https://o.test/v1",
      "https://gemini.test/v1beta/openai",
      undefined,
    ]);
  });

  it("sends null for an empty key and the provider's base, model and compatibility", () => {
    expect(onboardArgs(providers[2], "", 18790, "")).toEqual({
      authChoice: "custom-api-key",
      apiKey: null,
      baseUrl: "https://gemini.test/v1beta/openai",
      modelId: "gemini-2.0-flash",
      compatibility: "openai",
      port: 18790,
      installDaemon: true,
      korvexBin: null,
    });
  });

  it("keeps a typed key with skip and falls back to skip without a provider", () => {
    expect(onboardArgs(providers[0], "sk-1", 1, "/k.mjs")).toMatchObject({
      authChoice: "skip",
      apiKey: "sk-1",
      baseUrl: null,
      korvexBin: "/k.mjs",
    });
    expect(onboardArgs(undefined, "", 1, "").authChoice).toBe("skip");
  });
});
