import { afterEach, describe, expect, it } from "vitest";
import { APP_CONFIG, CUSTOMER_SERVICE, hasFeature, makerWebHosts } from "./app-config";
import { applyPageSettings, fillSettings, resetPageSettings } from "./settings";

afterEach(() => resetPageSettings());

describe("built-in configuration", () => {
  it.each([
    ["${A}/korvex", { A: "https://x.test" }, "https://x.test/korvex"],
    ["${A}/korvex", {}, ""],
    ["${A}${B}", { A: "a" }, ""],
    ["plain", {}, "plain"],
  ])("fills %s", (template, values, expected) => {
    expect(fillSettings(template, (n) => (values as Record<string, string>)[n] ?? "")).toBe(expected);
  });

  it("takes its maker addresses from the settings and follows a change of them", () => {
    applyPageSettings({ MAKER_WEBSITE_URL: "https://www.maker.test", MAKER_WEB_HOSTS: "Docs.Maker.Test, ", SUPPORT_EMAIL: "help@maker.test" });
    expect(APP_CONFIG.website.guideUrl).toBe("https://www.maker.test/korvex/guide.html");
    expect(makerWebHosts()).toEqual(["www.maker.test", "docs.maker.test"]);
    expect(CUSTOMER_SERVICE.email).toBe("help@maker.test");
    applyPageSettings({ MAKER_WEBSITE_URL: null, SUPPORT_EMAIL: "" });
    expect(APP_CONFIG.website.officialUrl).toBe("");
    expect(CUSTOMER_SERVICE.email).toBe("");
    expect(CUSTOMER_SERVICE).toMatchObject({ channels: ["email"], qq: "", workHours: "", note: "", wechatQrImage: "/assets/weixin-qr.png" });
  });

  it("has this edition's switches and identifiers", () => {
    expect([hasFeature("vinfoUpdate"), hasFeature("skillMarket"), hasFeature("v2Homepage"), hasFeature("themeSwitcher")]).toEqual([
      true,
      true,
      false,
      false,
    ]);
    expect(APP_CONFIG.ids).toMatchObject({ appId: 18, defaultUnionId: 1111 });
    expect(APP_CONFIG.edition).toBe("intl");
  });
});
