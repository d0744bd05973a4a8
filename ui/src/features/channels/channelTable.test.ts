import { describe, expect, it } from "vitest";
import {
  CHANNEL_TABLE,
  availableChannels,
  buildFlags,
  compareDottedVersions,
  docUrls,
  extractVersionNumber,
  isFormComplete,
  resolvePluginPlan,
  specForRecord,
  type ChannelSpec,
} from "./channelTable";

const spec = (id: string): ChannelSpec => CHANNEL_TABLE.find((c) => c.id === id)!;

describe("channel table", () => {
  it("offers each edition its entries in table order", () => {
    expect(availableChannels("intl").map((c) => c.id)).toEqual(["telegram", "discord", "slack", "whatsapp", "line"]);
    expect(availableChannels("cn").map((c) => c.id)).toEqual(["qqbot", "wechatbot", "dingtalk", "feishu", "wecom"]);
    expect(CHANNEL_TABLE.every((c) => c.logo === `/assets/channel-logos/${c.id}.svg` && c.docPath === `channels/${c.id}`)).toBe(true);
  });

  it.each([
    ["qqbot", "qqbot"],
    ["korvex-weixin", "wechatbot"],
    ["telegram", "telegram"],
    ["matrix", undefined],
    ["", undefined],
  ])("matches listed record %j to entry %j over the whole table", (id, want) => {
    expect(specForRecord(id)?.id).toBe(want);
  });

  it.each([
    ["slack", { botToken: "  xoxb-1 ", appToken: "\txapp-2 " }, ["--bot-token", "xoxb-1", "--app-token", "xapp-2"]],
    ["qqbot", { appId: " 1024 ", appSecret: " s3cr:et " }, ["--token", "1024:s3cr:et"]],
    ["qqbot", {}, ["--token", ":"]],
    ["telegram", { token: "123:ABC" }, ["--token", "123:ABC"]],
    ["telegram", { token: "   " }, []],
    ["discord", { token: "a b", other: "x" }, ["--token", "a b"]],
  ])("builds the flags of %s", (id, values, want) => {
    expect(buildFlags(spec(id), values)).toEqual(want);
  });

  it("builds configuration objects", () => {
    expect(spec("whatsapp").configWrite!({ allowFrom: " +15551234567 , ,+8613800138000,, " })).toEqual({
      dmPolicy: "pairing",
      allowFrom: ["+15551234567", "+8613800138000"],
    });
    expect(spec("line").configWrite!({ channelAccessToken: " tok ", channelSecret: "sec" })).toEqual({
      enabled: true,
      channelAccessToken: " tok ",
      channelSecret: "sec",
      dmPolicy: "pairing",
    });
    expect(spec("feishu").configWrite!({ appId: "cli_1", appSecret: "s" })).toEqual({
      enabled: true,
      accounts: { default: { appId: "cli_1", appSecret: "s" } },
    });
  });

  it.each([
    ["telegram", {}, false],
    ["telegram", { token: " \t" }, false],
    ["telegram", { token: "x" }, true],
    ["slack", { botToken: "x" }, false],
    ["slack", { botToken: "x", appToken: "y" }, true],
    ["whatsapp", { allowFrom: "  " }, false],
    ["wechatbot", {}, true],
    ["dingtalk", {}, true],
  ])("form of %s with %j complete: %s", (id, values, want) => {
    expect(isFormComplete(spec(id), values)).toBe(want);
  });
  it("no entry chosen is never complete", () => expect(isFormComplete(null, {})).toBe(false));
});

describe("plug-in plan", () => {
  it.each([
    ["korvex 2.0.1 (build 7)", "2.0.1"],
    ["v1.10", "1.10"],
    ["2026.2.1\n", "2026.2.1"],
    ["  dev  ", "dev"],
    ["7", "7"],
  ])("version number of %j is %j", (text, want) => expect(extractVersionNumber(text)).toBe(want));

  it.each([
    ["2.0.1", "2.0", 1],
    ["2.0", "2.0.0", 0],
    ["1.9.9", "2.0", -1],
    ["1.10", "1.9", 1],
    ["2", "10", -1],
  ])("compares %s with %s: %i", (a, b, want) => expect(compareDottedVersions(a, b)).toBe(want));

  const override = { package: "@korvex/whatsapp-next", pluginId: "wa", builtinSince: "2.0" };
  it.each([
    ["built in since 2.0, tool 2.0.1", override, "korvex 2.0.1", { needInstall: false, package: null, pluginId: "wa" }],
    ["built in since 2.0, tool 1.9.9", override, "korvex 1.9.9", { needInstall: true, package: "@korvex/whatsapp-next", pluginId: "wa" }],
    ["no version known", override, null, { needInstall: true, package: "@korvex/whatsapp-next", pluginId: "wa" }],
    ["override without package", { pluginId: "wa2" }, "2.0", { needInstall: true, package: null, pluginId: "wa2" }],
    ["the table's plug-in", undefined, null, { needInstall: true, package: "@korvex/whatsapp", pluginId: "whatsapp" }],
  ])("%s", (_, ov, version, want) => {
    expect(resolvePluginPlan(spec("whatsapp"), ov, version)).toEqual(want);
  });
  it("a channel without plug-in installs nothing", () => {
    expect(resolvePluginPlan(spec("telegram"), undefined, "2.0")).toEqual({ needInstall: false, package: null, pluginId: undefined });
  });
});

describe("documentation link", () => {
  it.each([
    ["en", "https://docs.test/en/channels/slack"],
    ["zh-Hans", "https://docs.test/zh-CN/channels/slack"],
    ["zh-Hant", "https://docs.test/zh-TW/channels/slack"],
    ["ja", "https://docs.test/ja/channels/slack"],
    ["vi", "https://docs.test/vi/channels/slack"],
    ["fr", "https://docs.test/en/channels/slack"],
  ])("language %s opens %s", (language, want) => {
    expect(docUrls("https://docs.test/", "channels/slack", language)).toEqual({ localized: want, plain: "https://docs.test/channels/slack" });
  });
});
