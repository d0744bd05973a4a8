import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Call } from "@/api";
import { CHANNEL_TABLE } from "./channelTable";
import { canSubmit, createAddChannelStore, resetDocReachability } from "./store";

const spec = (id: string) => CHANNEL_TABLE.find((c) => c.id === id)!;
const SECRET = "s3cr3t-value";

type Handler = (args: Record<string, unknown>) => unknown;

/** The store over scripted commands; everything it tells the page around it is logged as text. */
function dialog(overrides: Record<string, Handler> = {}, options: { language?: string; plugins?: Record<string, { package?: string; pluginId?: string; builtinSince?: string }> } = {}) {
  const handlers: Record<string, Handler> = {
    get_korvex_version: () => "korvex 2026.4.0",
    list_plugins: () => ({ plugins: [] }),
    install_channel_plugin: () => true,
    enable_channel_plugin: () => true,
    write_channel_config: () => true,
    launch_channel_login: () => true,
    add_channel: () => "ok",
    check_url_reachable: () => true,
    ...overrides,
  };
  const calls: [string, Record<string, unknown>][] = [];
  const told: string[] = [];
  const call = (async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    return handlers[name](args);
  }) as unknown as Call;
  const store = createAddChannelStore({
    t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
    language: () => options.language ?? "en",
    onClose: () => told.push("closed"),
    onAdded: (id) => told.push(`added ${id}`),
    call,
    toast: { success: (m) => told.push(`success ${m}`), error: (m) => told.push(`error ${m}`), info: (m) => told.push(`info ${m}`) },
    openUrl: async (url) => void told.push(`open ${url}`),
    report: (c) => told.push(`report ${c}`),
    track: (name, params) => told.push(`track ${name} ${JSON.stringify(params)}`),
    deployConfig: () => ({ plugins: options.plugins }),
    docsOrigin: "http://127.0.0.1:1/docs/",
  });
  return { store, s: store.getState, calls, told, cmds: () => calls.map(([n]) => n) };
}

beforeEach(() => resetDocReachability());
afterEach(() => resetDocReachability());

describe("adding a channel", () => {
  it("sends the typed values only to the command, then closes and names the channel added", async () => {
    const d = dialog();
    d.s().choose(spec("telegram"));
    expect(canSubmit(d.s())).toBe(false);
    d.s().setValue("token", SECRET);
    expect(canSubmit(d.s())).toBe(true);
    await d.s().add();
    expect(d.calls.at(-1)).toEqual(["add_channel", { channel: "telegram", flags: ["--token", SECRET] }]);
    expect(d.told.at(-1)).toBe("added telegram");
    expect(d.told).toContain("closed");
    expect(d.told.join("\n")).not.toContain(SECRET);
    expect(d.s()).toMatchObject({ selected: null, values: {}, adding: false });
  });

  it.each([
    ["writes the configuration", "line", {}, ["get_korvex_version", "write_channel_config"]],
    ["installs a missing plug-in, then writes and launches the log-in", "whatsapp", { allowFrom: "+1, +2" }, ["get_korvex_version", "list_plugins", "install_channel_plugin", "enable_channel_plugin", "write_channel_config", "launch_channel_login"]],
  ] as [string, string, Record<string, string>, string[]][])("%s for %s", async (_, id, values, cmds) => {
    const d = dialog();
    d.s().choose(spec(id));
    for (const [k, v] of Object.entries(values)) d.s().setValue(k, v);
    for (const f of spec(id).fields) if (!(f.key in values)) d.s().setValue(f.key, SECRET);
    await d.s().add();
    expect(d.cmds()).toEqual(cmds);
    expect(d.told.at(-1)).toBe(`added ${id}`);
  });

  it("skips a plug-in that the tool lists already, or that the tool's version has built in", async () => {
    const listed = dialog({ list_plugins: () => ({ plugins: [{ id: "korvex-weixin" }] }) });
    listed.s().choose(spec("wechatbot"));
    await listed.s().add();
    expect(listed.cmds()).not.toContain("install_channel_plugin");

    const builtIn = dialog({}, { plugins: { wechatbot: { package: "x", pluginId: "korvex-weixin", builtinSince: "2026.1.0" } } });
    builtIn.s().choose(spec("wechatbot"));
    await builtIn.s().add();
    expect(builtIn.cmds()).toEqual(["get_korvex_version", "enable_channel_plugin", "launch_channel_login"]);
  });

  it.each([
    ["the plug-in install", "wechatbot", { install_channel_plugin: () => Promise.reject("registry down") }, "channels.plugin_install_failed"],
    ["the log-in", "wechatbot", { launch_channel_login: () => Promise.reject("no terminal") }, "channels.qr_login_failed"],
    ["the addition", "telegram", { add_channel: () => Promise.reject(`bad token ${"x"}`) }, "channels.added_failed"],
  ] as [string, string, Record<string, Handler>, string][])("keeps the dialog and its values when %s fails", async (_, id, overrides, key) => {
    const d = dialog(overrides);
    d.s().choose(spec(id));
    for (const f of spec(id).fields) d.s().setValue(f.key, SECRET);
    await d.s().add();
    expect(d.told.some((m) => m.startsWith(`error ${key}`))).toBe(true);
    expect(d.told).not.toContain("closed");
    expect(d.s().selected?.id).toBe(id);
    expect(d.s()).toMatchObject({ adding: false, installingPlugin: false });
    expect(d.told.join("\n")).not.toContain(SECRET);
  });

  it("refuses a kind still to come and an incomplete form", async () => {
    const d = dialog();
    d.s().choose(spec("dingtalk"));
    expect(d.s().selected).toBeNull();
    d.s().choose(spec("slack"));
    d.s().setValue("botToken", "a");
    await d.s().add();
    expect(d.calls).toEqual([]);
  });
});

describe("the documentation link", () => {
  it("opens the localised page when it answers, asking once per address", async () => {
    const d = dialog({}, { language: "ja" });
    await d.s().openDocs(spec("telegram"));
    await d.s().openDocs(spec("telegram"));
    expect(d.cmds()).toEqual(["check_url_reachable"]);
    expect(d.told.filter((m) => m.startsWith("open"))).toEqual([
      "open http://127.0.0.1:1/docs/ja/channels/telegram",
      "open http://127.0.0.1:1/docs/ja/channels/telegram",
    ]);
  });

  it("falls back to the plain page when the localised one does not answer", async () => {
    const d = dialog({ check_url_reachable: () => Promise.reject("timeout") }, { language: "vi" });
    await d.s().openDocs(spec("telegram"));
    expect(d.told.filter((m) => m.startsWith("open"))).toEqual(["open http://127.0.0.1:1/docs/channels/telegram"]);
    expect(d.s().checkingDocs).toBe(false);
  });
});
