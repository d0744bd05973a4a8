// The page's catalogue of messaging-channel kinds and the pure rules the
// channels page and the add-channel dialog apply to it. The back end keeps
// no such table: it hands channel names to the Korvex tool.

import type { MessageKey } from "@/i18n";
import type { PluginOverride } from "@/features/remote-config";

export interface ChannelField {
  /** Name of the value in the form. */
  key: string;
  labelKey: MessageKey;
  /** Command-line flag without its two leading hyphens. */
  flag?: string;
  /** Masked input with a reveal toggle. */
  secret?: boolean;
  required: boolean;
  placeholderKey?: MessageKey;
}

export type FormValues = Record<string, string>;

export interface ChannelSpec {
  id: string;
  nameKey: MessageKey;
  descKey: MessageKey;
  logo: string;
  edition: "intl" | "cn" | "all";
  /** npm package of the Korvex channel plug-in the channel needs. */
  plugin: string | null;
  pluginId?: string;
  fields: ChannelField[];
  /** Several values joined into the value of one flag. */
  tokenCompose?: { flag: string; keys: string[]; separator: string };
  /** Builds the channel's configuration object; the dialog then writes korvex.json instead of adding through the tool. */
  configWrite?: (values: FormValues) => unknown;
  docPath: string;
  loginRequired?: true;
  /** The tool's name for the channel where it differs from id. */
  cliChannelName?: string;
  comingSoon?: true;
}

const APP_ID: ChannelField = { key: "appId", labelKey: "channels.field_app_id", required: true };
const APP_SECRET: ChannelField = { key: "appSecret", labelKey: "channels.field_app_secret", secret: true, required: true };

function entry(id: string, rest: Omit<ChannelSpec, "id" | "nameKey" | "descKey" | "logo" | "docPath">): ChannelSpec {
  return {
    id,
    nameKey: `channels.${id}` as MessageKey,
    descKey: `channels.${id}_desc` as MessageKey,
    logo: `/assets/channel-logos/${id}.svg`,
    docPath: `channels/${id}`,
    ...rest,
  };
}

/** Splits a comma-separated list, trimming each piece and dropping empty ones. */
export function splitList(text: string): string[] {
  return text
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

const value = (values: FormValues, key: string) => values[key] ?? "";

export const CHANNEL_TABLE: readonly ChannelSpec[] = [
  entry("qqbot", {
    edition: "cn",
    plugin: null,
    fields: [APP_ID, APP_SECRET],
    tokenCompose: { flag: "token", keys: ["appId", "appSecret"], separator: ":" },
  }),
  entry("wechatbot", {
    edition: "cn",
    plugin: "@tencent-weixin/korvex-weixin",
    pluginId: "korvex-weixin",
    cliChannelName: "korvex-weixin",
    fields: [],
    loginRequired: true,
  }),
  entry("dingtalk", { edition: "cn", plugin: null, fields: [], comingSoon: true }),
  entry("feishu", {
    edition: "cn",
    plugin: null,
    fields: [APP_ID, APP_SECRET],
    configWrite: (v) => ({ enabled: true, accounts: { default: { appId: value(v, "appId"), appSecret: value(v, "appSecret") } } }),
  }),
  entry("wecom", { edition: "cn", plugin: null, fields: [], comingSoon: true }),
  entry("telegram", {
    edition: "intl",
    plugin: null,
    fields: [{ key: "token", labelKey: "channels.field_bot_token", flag: "token", secret: true, required: true }],
  }),
  entry("discord", {
    edition: "intl",
    plugin: null,
    fields: [{ key: "token", labelKey: "channels.field_bot_token", flag: "token", secret: true, required: true }],
  }),
  entry("slack", {
    edition: "intl",
    plugin: null,
    fields: [
      { key: "botToken", labelKey: "channels.field_bot_token", flag: "bot-token", secret: true, required: true },
      { key: "appToken", labelKey: "channels.field_app_token", flag: "app-token", secret: true, required: true },
    ],
  }),
  entry("whatsapp", {
    edition: "intl",
    plugin: "@korvex/whatsapp",
    pluginId: "whatsapp",
    fields: [
      {
        key: "allowFrom",
        labelKey: "channels.field_allow_from",
        required: true,
        placeholderKey: "channels.field_allow_from_placeholder",
      },
    ],
    configWrite: (v) => ({ dmPolicy: "pairing", allowFrom: splitList(value(v, "allowFrom")) }),
    loginRequired: true,
  }),
  entry("line", {
    edition: "intl",
    plugin: null,
    fields: [
      { key: "channelAccessToken", labelKey: "channels.field_channel_access_token", secret: true, required: true },
      { key: "channelSecret", labelKey: "channels.field_channel_secret", secret: true, required: true },
    ],
    configWrite: (v) => ({
      enabled: true,
      channelAccessToken: value(v, "channelAccessToken"),
      channelSecret: value(v, "channelSecret"),
      dmPolicy: "pairing",
    }),
  }),
];

/** The entries offered in an edition, in table order. */
export function availableChannels(edition: string, table: readonly ChannelSpec[] = CHANNEL_TABLE): ChannelSpec[] {
  return table.filter((c) => c.edition === "all" || c.edition === edition);
}

/** The entry of a listed channel: matched by id or by the tool's name, over the whole table. */
export function specForRecord(id: string, table: readonly ChannelSpec[] = CHANNEL_TABLE): ChannelSpec | undefined {
  return table.find((c) => c.id === id || c.cliChannelName === id);
}

/** The name the back end hands to the tool. */
export const cliName = (spec: ChannelSpec) => spec.cliChannelName ?? spec.id;

export function isFormComplete(spec: ChannelSpec | null | undefined, values: FormValues): boolean {
  if (!spec) return false;
  if (spec.loginRequired && spec.fields.length === 0) return true;
  return spec.fields.every((f) => !f.required || value(values, f.key).trim() !== "");
}

/** The flags of add_channel: the composed token first, then each flagged field with a value, all trimmed. */
export function buildFlags(spec: ChannelSpec, values: FormValues): string[] {
  const flags: string[] = [];
  const composed = spec.tokenCompose;
  if (composed) {
    flags.push(`--${composed.flag}`, composed.keys.map((k) => value(values, k).trim()).join(composed.separator));
  }
  for (const f of spec.fields) {
    if (composed?.keys.includes(f.key)) continue;
    const v = value(values, f.key).trim();
    if (v !== "" && f.flag) flags.push(`--${f.flag}`, v);
  }
  return flags;
}

/** The first dotted version number in a text ("korvex 2.0.1 (abc)" -> "2.0.1"), else the text trimmed. */
export function extractVersionNumber(text: string): string {
  const m = /\d+\.\d+[\d.]*/.exec(text);
  return m ? m[0] : text.trim();
}

/** Compares dotted versions position by position (a missing position is 0): -1, 0 or 1. */
export function compareDottedVersions(a: string, b: string): number {
  const pa = a.split(".");
  const pb = b.split(".");
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = Number(pa[i] ?? 0) || 0;
    const y = Number(pb[i] ?? 0) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export interface PluginPlan {
  needInstall: boolean;
  package: string | null;
  pluginId: string | undefined;
}

/** Whether and what to install before a channel is added, given the remote override and the tool's version text. */
export function resolvePluginPlan(spec: ChannelSpec, override: PluginOverride | undefined, version: string | null): PluginPlan {
  if (override) {
    if (override.builtinSince && version !== null && compareDottedVersions(extractVersionNumber(version), override.builtinSince) >= 0)
      return { needInstall: false, package: null, pluginId: override.pluginId };
    return { needInstall: true, package: override.package ?? null, pluginId: override.pluginId };
  }
  if (spec.plugin) return { needInstall: true, package: spec.plugin, pluginId: spec.pluginId };
  return { needInstall: false, package: null, pluginId: spec.pluginId };
}

/** The documentation site's locale for an interface language. */
export function docLocale(language: string): string {
  if (language === "zh-Hans") return "zh-CN";
  if (language === "zh-Hant") return "zh-TW";
  return ["en", "ja", "vi"].includes(language) ? language : "en";
}

export function docUrls(origin: string, docPath: string, language: string): { localized: string; plain: string } {
  const base = origin.replace(/\/+$/, "");
  return { localized: `${base}/${docLocale(language)}/${docPath}`, plain: `${base}/${docPath}` };
}
