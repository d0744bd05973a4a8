import { act, fireEvent, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPageSettings, resetPageSettings } from "@/config/settings";
import { EventCode, recordMeasurement } from "@/features/measurement";
import { REMOTE_CONFIG_CACHE_KEY } from "@/features/remote-config";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";
import { resetDocReachability } from "./AddChannelDialog";
import { ChannelsPage } from "./ChannelsPage";

let fake: FakeBridge;
let m: ReturnType<typeof recordMeasurement>;

beforeEach(() => {
  fake = installFakeBridge();
  m = recordMeasurement();
  vi.useFakeTimers({ shouldAdvanceTime: true });
  window.localStorage.clear();
  resetDocReachability();
});
afterEach(() => {
  fake.uninstall();
  m.stop();
  vi.useRealTimers();
  resetPageSettings();
});

const open = (language = "en") => renderAt("/", { routes: [{ path: "/", element: <ChannelsPage v2Homepage={false} /> }], language });

const rec = (id: string, status = "configured", account = "default") => ({ id, name: id, enabled: true, status, account });

describe("channel list", () => {
  it("shows each record with its entry's logo and name, or a tile and the id", async () => {
    fake.answer("list_channels", [rec("qqbot", "running"), rec("korvex-weixin", "connected", ""), { id: "matrix", status: "unknown" }]);
    const page = open();
    const qq = await page.findByTestId("channel-card-qqbot");
    expect(within(qq).getByText("QQ Bot")).toBeTruthy();
    expect(within(qq).getByText("default")).toBeTruthy();
    expect(qq.querySelector("img")?.getAttribute("src")).toBe("/assets/channel-logos/qqbot.svg");
    expect(within(qq).getByTestId("status-ok")).toBeTruthy();
    const wx = page.getByTestId("channel-card-korvex-weixin");
    expect(within(wx).getByText("WeChat Bot")).toBeTruthy();
    expect(wx.querySelector("img")?.getAttribute("src")).toBe("/assets/channel-logos/wechatbot.svg");
    expect(within(wx).getByText("korvex-weixin")).toBeTruthy(); // no account: the id
    const mx = page.getByTestId("channel-card-matrix");
    expect(within(mx).getByTestId("channel-tile").textContent).toBe("M");
    expect(within(mx).getAllByText("matrix")).toHaveLength(2);
    expect(within(mx).getByTestId("status-idle")).toBeTruthy();
    expect(m.reports).toContain(EventCode.ENTER_CHANNELS);
  });

  it.each([
    ["a failure", () => fake.reject("list_channels", "korvex not found")],
    ["a non-array answer", () => fake.answer("list_channels", { channels: [] })],
  ])("shows the empty card after %s", async (_, script) => {
    script();
    const page = open();
    expect(await page.findByText("No Channels Added Yet")).toBeTruthy();
    expect(page.getByText("Add Your First Channel")).toBeTruthy();
  });

  it("removes a channel at once, and keeps it with an error toast when removal fails", async () => {
    fake.answer("list_channels", [rec("telegram"), rec("slack")]);
    fake.answer("remove_channel", true);
    const page = open();
    const card = await page.findByTestId("channel-card-telegram");
    fireEvent.click(within(card).getByLabelText("Remove"));
    await waitFor(() => expect(page.queryByTestId("channel-card-telegram")).toBeNull());
    expect(await page.findByText("Removed telegram")).toBeTruthy();
    expect(fake.callsOf("remove_channel")).toEqual([{ channel: "telegram" }]);
    expect(fake.callsOf("list_channels")).toHaveLength(1);

    fake.reject("remove_channel", "channel slack is busy");
    fireEvent.click(within(page.getByTestId("channel-card-slack")).getByLabelText("Remove"));
    expect(await page.findByText("Failed to remove: channel slack is busy")).toBeTruthy();
    expect(page.getByTestId("channel-card-slack")).toBeTruthy();
    expect(m.reports).toEqual(expect.arrayContaining([EventCode.CHANNEL_REMOVE_SUCCESS, EventCode.CHANNEL_REMOVE_FAIL]));
    expect(m.events.filter((e) => e.name === "channel_action").map((e) => e.params)).toEqual([
      { action: "remove", channel_id: "telegram", status: "success" },
      { action: "remove", channel_id: "slack", status: "fail", error: "channel slack is busy" },
    ]);
  });

  it.each([
    ["a hostile line shown as text", () => fake.answer("get_channel_logs", '<img src=x onerror="alert(1)">\nline 2'), '<img src=x onerror="alert(1)">\nline 2'],
    ["an empty log", () => fake.answer("get_channel_logs", ""), "No logs yet"],
    ["a failure", () => fake.reject("get_channel_logs", "no such channel"), "Error: no such channel"],
  ])("log dialog: %s", async (_, script, shown) => {
    fake.answer("list_channels", [rec("telegram")]);
    script();
    const page = open();
    fireEvent.click(within(await page.findByTestId("channel-card-telegram")).getByLabelText("View Logs"));
    const text = await page.findByTestId("channel-logs-text");
    await waitFor(() => expect(text.textContent).toBe(shown));
    expect(text.querySelector("img")).toBeNull();
    expect(page.getByText("telegram Logs")).toBeTruthy();
    expect(fake.callsOf("get_channel_logs")).toEqual([{ channel: "telegram", lines: 100 }]);
    expect(m.reports).toContain(EventCode.CHANNEL_VIEW_LOGS);
  });
});

// Drives the add dialog to a chosen entry with the values typed in.
async function addThroughDialog(page: ReturnType<typeof open>, id: string, values: Record<string, string>) {
  fireEvent.click(await page.findByTestId("channels-add"));
  fireEvent.click(await page.findByTestId(`choose-${id}`));
  for (const [k, v] of Object.entries(values)) fireEvent.change(page.getByTestId(`field-${k}`), { target: { value: v } });
  fireEvent.click(page.getByTestId("channel-submit"));
}

describe("adding a channel", () => {
  beforeEach(() => {
    fake.answer("get_korvex_version", "2026.2.1");
    fake.answer("list_channels", []);
  });

  it("adds a token channel through the tool and waits until it is listed", async () => {
    const consoled = (["log", "info", "warn", "error", "debug"] as const).map((level) => vi.spyOn(console, level));
    fake.answer("add_channel", "ok");
    const page = open();
    await page.findByText("No Channels Added Yet");
    await addThroughDialog(page, "slack", { botToken: "  xoxb-secret-1 ", appToken: "xapp-secret-2\t" });
    expect(await page.findByText("Successfully added Slack")).toBeTruthy();
    expect(fake.callsOf("add_channel")).toEqual([{ channel: "slack", flags: ["--bot-token", "xoxb-secret-1", "--app-token", "xapp-secret-2"] }]);
    expect(page.queryByTestId("add-channel")).toBeNull();
    expect(page.getByTestId("channels-syncing")).toBeTruthy();

    // Listed at the third call: no further calls.
    fake.clearCalls();
    let n = 0;
    fake.answer("list_channels", () => (++n >= 3 ? [rec("slack", "running")] : []));
    await act(async () => { await vi.advanceTimersByTimeAsync(6000); });
    await page.findByTestId("channel-card-slack");
    await act(async () => { await vi.advanceTimersByTimeAsync(20000); });
    expect(fake.callsOf("list_channels")).toHaveLength(3);
    expect(page.queryByTestId("channels-syncing")).toBeNull();

    // The credentials reached only the command.
    const printed = consoled.flatMap((spy) => spy.mock.calls);
    const seen = JSON.stringify([m.events, m.reports, { ...window.localStorage }, printed]) + document.body.textContent;
    expect(seen).not.toContain("secret");
    expect(m.reports).toEqual(expect.arrayContaining([EventCode.CHANNEL_ADD_SUCCESS]));
  });

  it.each(["select", "configure"])("closes from the %s step by its close control, Escape or the backdrop", async (step) => {
    const page = open();
    await page.findByText("No Channels Added Yet");
    for (const how of ["control", "escape", "backdrop"]) {
      fireEvent.click(page.getByTestId("channels-add"));
      if (step === "configure") fireEvent.click(await page.findByTestId("choose-slack"));
      if (how === "control") fireEvent.click(page.getByRole("button", { name: "Close" }));
      else if (how === "escape") fireEvent.keyDown(document, { key: "Escape" });
      else fireEvent.click(page.getByTestId("add-channel-backdrop"));
      expect({ how, open: page.queryByTestId("add-channel") !== null }).toEqual({ how, open: false });
    }
  });

  it("gives up waiting after eight calls and loads once more", async () => {
    fake.answer("add_channel", "");
    const page = open();
    await page.findByText("No Channels Added Yet");
    await addThroughDialog(page, "telegram", { token: "123:abc" });
    await page.findByText("Successfully added Telegram");
    fake.clearCalls();
    await act(async () => { await vi.advanceTimersByTimeAsync(17000); });
    await waitFor(() => expect(page.queryByTestId("channels-syncing")).toBeNull());
    expect(fake.callsOf("list_channels")).toHaveLength(9);
  });

  it("stops waiting when the page is left", async () => {
    fake.answer("add_channel", "");
    const page = open();
    await page.findByText("No Channels Added Yet");
    await addThroughDialog(page, "telegram", { token: "123:abc" });
    await page.findByText("Successfully added Telegram");
    await act(async () => { await vi.advanceTimersByTimeAsync(2500); });
    page.unmount();
    fake.clearCalls();
    await vi.advanceTimersByTimeAsync(20000);
    expect(fake.callsOf("list_channels")).toEqual([]);
  });

  it("keeps the dialog and its values when adding fails", async () => {
    fake.reject("add_channel", "telegram needs --token");
    const page = open();
    await page.findByText("No Channels Added Yet");
    await addThroughDialog(page, "telegram", { token: "123:abc" });
    expect(await page.findByText("Failed to add: telegram needs --token")).toBeTruthy();
    expect((page.getByTestId("field-token") as HTMLInputElement).value).toBe("123:abc");
    expect(m.reports).toContain(EventCode.CHANNEL_ADD_FAIL);
  });

  it("the add button waits for every required value", async () => {
    const page = open();
    fireEvent.click(await page.findByTestId("channels-add"));
    fireEvent.click(await page.findByTestId("choose-slack"));
    const submit = page.getByTestId("channel-submit") as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.change(page.getByTestId("field-botToken"), { target: { value: "x" } });
    fireEvent.change(page.getByTestId("field-appToken"), { target: { value: "   " } });
    expect(submit.disabled).toBe(true);
    fireEvent.change(page.getByTestId("field-appToken"), { target: { value: "y" } });
    expect(submit.disabled).toBe(false);
    expect((page.getByTestId("field-botToken") as HTMLInputElement).type).toBe("password");
    expect(page.getByTestId("reveal-botToken").getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(page.getByTestId("reveal-botToken"));
    expect((page.getByTestId("field-botToken") as HTMLInputElement).type).toBe("text");
    expect(page.getByTestId("reveal-botToken").getAttribute("aria-pressed")).toBe("true");
    // Back to the choice: the values are gone.
    fireEvent.click(page.getByText("← Back"));
    fireEvent.click(await page.findByTestId("choose-slack"));
    expect((page.getByTestId("field-botToken") as HTMLInputElement).value).toBe("");
  });

  it("a log-in channel with its plug-in present: enable, write, then open the terminal", async () => {
    fake.answer("list_plugins", { plugins: [{ id: "whatsapp" }] });
    fake.answer("enable_channel_plugin", true).answer("write_channel_config", null).answer("launch_channel_login", null);
    const page = open();
    await page.findByText("No Channels Added Yet");
    await addThroughDialog(page, "whatsapp", { allowFrom: " +15551234567 , , +8613800138000 " });
    expect((await page.findAllByText(/Login terminal opened/)).length).toBeGreaterThan(0);
    expect(fake.commandNames().filter((n) => n !== "list_channels")).toEqual([
      "get_korvex_version",
      "list_plugins",
      "enable_channel_plugin",
      "write_channel_config",
      "launch_channel_login",
    ]);
    expect(fake.callsOf("enable_channel_plugin")).toEqual([{ id: "whatsapp" }]);
    expect(fake.callsOf("write_channel_config")).toEqual([
      { channel: "whatsapp", config: { dmPolicy: "pairing", allowFrom: ["+15551234567", "+8613800138000"] } },
    ]);
    expect(fake.callsOf("launch_channel_login")).toEqual([{ channel: "whatsapp" }]);
  });

  it("installs a missing plug-in first, and stops when that fails", async () => {
    fake.reject("list_plugins", "broken");
    fake.rejectOnce("install_channel_plugin", "npm ERR! 404");
    fake.answer("enable_channel_plugin", true).answer("launch_channel_login", null);
    const page = open();
    await page.findByText("No Channels Added Yet");
    fireEvent.click(await page.findByTestId("channels-add"));
    // The cn entries are not offered in this edition; an override comes from the cached remote configuration.
    expect(page.queryByTestId("choose-wechatbot")).toBeNull();
    await addThroughDialog(page, "whatsapp", { allowFrom: "+1" });
    expect(await page.findByText("Plugin installation failed: npm ERR! 404")).toBeTruthy();
    expect(fake.callsOf("enable_channel_plugin")).toEqual([]);
    expect(m.reports).toContain(EventCode.CHANNEL_PLUGIN_INSTALL_FAIL);

    fake.answer("install_channel_plugin", "ok").answer("write_channel_config", null);
    fireEvent.click(page.getByTestId("channel-submit"));
    expect(await page.findByText("Plugin installed successfully")).toBeTruthy();
    await waitFor(() => expect(fake.callsOf("launch_channel_login")).toHaveLength(1));
    expect(fake.callsOf("install_channel_plugin")).toEqual([{ package: "@korvex/whatsapp" }, { package: "@korvex/whatsapp" }]);
  });

  it("an override whose plug-in is built into this tool version installs nothing", async () => {
    window.localStorage.setItem(
      REMOTE_CONFIG_CACHE_KEY,
      JSON.stringify({ data: { deploy: { plugins: { whatsapp: { package: "@x/wa", pluginId: "wa", builtinSince: "2026.1" } } } }, fetchedAt: 0 }),
    );
    fake.answer("enable_channel_plugin", true).answer("write_channel_config", null).answer("launch_channel_login", null);
    const page = open();
    await page.findByText("No Channels Added Yet");
    await addThroughDialog(page, "whatsapp", { allowFrom: "+1" });
    await waitFor(() => expect(fake.callsOf("launch_channel_login")).toHaveLength(1));
    expect(fake.callsOf("list_plugins")).toEqual([]);
    expect(fake.callsOf("install_channel_plugin")).toEqual([]);
    expect(fake.callsOf("enable_channel_plugin")).toEqual([{ id: "wa" }]);
  });

  it("a log-in failure names the terminal", async () => {
    fake.answer("list_plugins", { plugins: [{ id: "whatsapp" }] });
    fake.answer("enable_channel_plugin", true).answer("write_channel_config", null);
    fake.reject("launch_channel_login", "无法打开命令行窗口: No such file or directory (os error 2)");
    const page = open();
    await page.findByText("No Channels Added Yet");
    await addThroughDialog(page, "whatsapp", { allowFrom: "+1" });
    expect(await page.findByText("Failed to open login terminal: 无法打开命令行窗口: No such file or directory (os error 2)")).toBeTruthy();
    expect(page.getByTestId("add-channel")).toBeTruthy();
  });

  it("writes the configuration of a file-configured channel", async () => {
    fake.answer("write_channel_config", null);
    const page = open();
    await page.findByText("No Channels Added Yet");
    await addThroughDialog(page, "line", { channelAccessToken: "tok", channelSecret: "sec" });
    await page.findByText("Successfully added LINE");
    expect(fake.callsOf("write_channel_config")).toEqual([
      { channel: "line", config: { enabled: true, channelAccessToken: "tok", channelSecret: "sec", dmPolicy: "pairing" } },
    ]);
    expect(fake.callsOf("add_channel")).toEqual([]);
  });

  it.each([
    ["en", 0, "https://docs.korvex.test/channels/telegram"],
    ["ja", 1, "https://docs.korvex.test/ja/channels/telegram"],
  ])("documentation link in %s checks %i time(s)", async (language, checks, opened) => {
    applyPageSettings({ KORVEX_DOCS_URL: "https://docs.korvex.test" });
    fake.answer("check_url_reachable", true);
    const page = open(language);
    fireEvent.click(await page.findByTestId("channels-add"));
    fireEvent.click(await page.findByTestId("choose-telegram"));
    for (let i = 0; i < 2; i++) {
      fireEvent.click(page.getByTestId("channel-docs"));
      await waitFor(() => expect(fake.callsOf("shell.open")).toHaveLength(i + 1));
    }
    expect(fake.callsOf("check_url_reachable")).toHaveLength(checks);
    expect(fake.callsOf("shell.open")).toEqual([{ path: opened }, { path: opened }]);
  });
});
