import { act, fireEvent, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAppStore, useAppStore } from "@/store/app";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  resetAppStore();
  fake.answer("get_install_path", null).answer("detect_platform", { os: "linux" }).answer("get_home_dir", "/home/u").answer("get_config_gateway_port", 19000);
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  vi.useRealTimers();
  fake.uninstall();
});

describe("configuration page", () => {
  it("loads the folders and port, saves no text that names no port, resets without writing", async () => {
    fake.answer("update_gateway_port", (args) => {
      if (Number(args.port) > 65535) throw "invalid args `port` for command `update_gateway_port`";
      return null;
    });
    const page = renderAt("/config");
    await waitFor(() => expect((page.getByTestId("gateway-port") as HTMLInputElement).value).toBe("19000"));
    await waitFor(() => expect((page.getByTestId("install-path") as HTMLInputElement).value).toBe("/home/u/vnqkorvex"));
    expect((page.getByTestId("work-dir") as HTMLInputElement).value).toBe("/home/u/.korvex");
    fireEvent.change(page.getByTestId("gateway-port"), { target: { value: "70000" } });
    fireEvent.click(page.getByTestId("save-config-page"));
    await act(async () => { await vi.advanceTimersByTimeAsync(100); });
    expect(fake.callsOf("update_gateway_port")).toEqual([]);
    expect(page.queryByTestId("config-page-message")).toBeNull();
    expect(page.queryByText(/invalid args/)).toBeNull();
    fireEvent.change(page.getByTestId("gateway-port"), { target: { value: "8080" } });
    fireEvent.click(page.getByTestId("save-config-page"));
    await page.findByText("Configuration saved successfully!");
    await act(async () => { await vi.advanceTimersByTimeAsync(3000); });
    expect(page.queryByTestId("config-page-message")).toBeNull();
    fireEvent.click(page.getByTestId("reset-config"));
    await page.findByText("The configuration has been reset to the default");
    expect(useAppStore.getState().korvexConfig.gatewayPort).toBe(18789);
    expect(fake.callsOf("update_gateway_port")).toHaveLength(1);
    expect(fake.callsOf("restart_gateway")).toEqual([]);
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    page.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
