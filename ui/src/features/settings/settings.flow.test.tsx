import { act, fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUpgradeStore } from "@/features/upgrade";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  useUpgradeStore.getState().reset();
});
afterEach(() => {
  fake.uninstall();
  localStorage.clear();
  vi.useRealTimers();
});

const toggle = (label: string) => screen.getByRole("switch", { name: label });
const state = (label: string) => toggle(label).getAttribute("aria-checked");

describe("settings page", { timeout: 20000 }, () => {
  it("loads the preferences, writes each change at once and puts a failed one back", async () => {
    fake
      .answer("autostart.is_enabled", true)
      .answer("get_app_settings", { close_to_tray: true, news_push_enabled: false })
      .answer("set_app_setting", null)
      .answer("autostart.disable", null);
    renderAt("/settings");
    await vi.waitFor(() => expect(state("Launch at Startup")).toBe("true"));
    expect(state("Minimize to Tray on Close")).toBe("true");
    expect(state("Receive Recommendations")).toBe("false");

    fireEvent.click(toggle("Receive Recommendations"));
    expect(state("Receive Recommendations")).toBe("true");
    fireEvent.click(toggle("Launch at Startup"));
    expect(fake.callsOf("autostart.disable")).toEqual([{}]);

    fake.reject("set_app_setting", "未知的设置项: close_to_tray");
    fireEvent.click(toggle("Minimize to Tray on Close"));
    expect(state("Minimize to Tray on Close")).toBe("false");
    await vi.waitFor(() => expect(state("Minimize to Tray on Close")).toBe("true"));
    expect(fake.callsOf("set_app_setting")).toEqual([
      { key: "news_push_enabled", value: true },
      { key: "close_to_tray", value: false },
    ]);
    expect(screen.queryByText(/未知的设置项/)).toBeNull();
  });

  it("keeps the defaults when the back end does not answer, and the update switch is stored in the page", async () => {
    localStorage.setItem("korvex_auto_update", "0");
    renderAt("/settings");
    expect(state("Auto update")).toBe("false");
    expect(toggle("Auto update")).toHaveProperty("disabled", true);
    await vi.waitFor(() => expect(toggle("Auto update")).toHaveProperty("disabled", false));
    expect(state("Launch at Startup")).toBe("false");
    expect(state("Minimize to Tray on Close")).toBe("false");
    expect(state("Receive Recommendations")).toBe("true");
    fireEvent.click(toggle("Auto update"));
    expect(localStorage.getItem("korvex_auto_update")).toBe("1");
    fireEvent.click(toggle("Auto update"));
    expect(localStorage.getItem("korvex_auto_update")).toBe("0");
    expect(fake.commandNames().filter((n) => !n.includes("."))).toEqual(["get_app_settings"]);
  });

  it("checks for an update manually, the button resting while a check runs", async () => {
    fake
      .answer("get_app_version", "1.3.6")
      .answer("get_platform_key", "win-x64")
      .answer("get_union_id_cmd", 1111)
      .answer("generate_nivid", "")
      .answer("check_update_vinfo", { status: 0, data: null })
      .delay("check_update_vinfo", 1000);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const page = renderAt("/settings");
    const button = () => page.getByText("Check for Updates").closest("button")!;
    fireEvent.click(button());
    await vi.waitFor(() => expect(button().disabled).toBe(true));
    fireEvent.click(button());
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    await page.findByText("当前已是最新版本");
    expect(button().disabled).toBe(false);
    expect(fake.callsOf("check_update_vinfo")).toHaveLength(1);
  });
});
