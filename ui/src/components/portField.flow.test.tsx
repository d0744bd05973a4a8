// The gateway port field of the configuration page, the dashboard's
// configuration panel and the wizard's configuration step: it may be empty
// while edited, takes digits only, and refuses what is no TCP port.

import { act, fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bareMachine } from "@/features/deploy/testing";
import { resetAppStore } from "@/store/app";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  fake = installFakeBridge();
  for (const [name, fn] of Object.entries(bareMachine())) fake.answer(name, (args) => fn(args));
  fake
    .answer("get_install_path", null)
    .answer("get_config_gateway_port", 19000)
    .answer("check_gateway_status", { running: true, port: 19000, pid: null })
    .answer("get_korvex_version", "2026.2.1");
  resetAppStore();
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

const RANGE = "Enter a port from 1 to 65535";
const realTimeout = globalThis.setTimeout;
async function until(check: () => void, realLimitMs = 20000): Promise<void> {
  const end = Date.now() + realLimitMs;
  for (;;) {
    try {
      check();
      return;
    } catch (e) {
      if (Date.now() > end) throw e;
      await act(async () => { await vi.advanceTimersByTimeAsync(50); });
      await act(() => new Promise<void>((r) => realTimeout(r, 5)));
    }
  }
}
const field = (id: string) => screen.getByTestId(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(field(id), { target: { value } });

// What the user types, one after the other, and what the field then shows.
const TYPING: { typed: string; shows: string; error: boolean }[] = [
  { typed: "", shows: "", error: true },
  { typed: "1", shows: "1", error: false },
  { typed: "12345", shows: "12345", error: false },
  { typed: "70000", shows: "70000", error: true },
  { typed: "8a0-", shows: "80", error: false },
  { typed: "0", shows: "0", error: true },
  { typed: "abc", shows: "", error: true },
  { typed: "65535", shows: "65535", error: false },
];

describe("the gateway port field", { timeout: 60000 }, () => {
  it.each([
    { screen: "configuration page", path: "/config", id: "gateway-port", save: "save-config-page", open: async () => {} },
    {
      screen: "dashboard panel",
      path: "/dashboard",
      id: "gateway-port",
      save: "save-config",
      open: async () => {
        await until(() => screen.getByTestId("nav-config"));
        fireEvent.click(screen.getByTestId("nav-config"));
      },
    },
  ])("on the $screen edits freely and saves only a port from 1 to 65535", async ({ path, id, save, open }) => {
    renderAt(path);
    await open();
    await until(() => expect(field(id).value).toBe("19000"));
    for (const step of TYPING) {
      type(id, step.typed);
      expect({ typed: step.typed, shows: field(id).value, error: screen.queryByText(RANGE) !== null }).toEqual(step);
    }
    type(id, "70000");
    fireEvent.click(screen.getByTestId(save));
    await act(async () => { await vi.advanceTimersByTimeAsync(100); });
    expect(fake.callsOf("update_gateway_port")).toEqual([]);
    expect(screen.getByText(RANGE)).not.toBeNull();
    type(id, "8080");
    fireEvent.click(screen.getByTestId(save));
    await until(() => expect(fake.callsOf("update_gateway_port")).toEqual([{ port: 8080 }]));
  });

  it("in the wizard speaks of the value shown and checks only a port", async () => {
    renderAt("/deploy");
    await until(() => expect(field("deploy-install-path").value).toBeTruthy());
    fireEvent.click(screen.getByText("Start deployment"));
    await until(() => expect(screen.getByTestId("deploy-port-status").textContent).toBe("✅ 19000 is available"));
    const checked = () => fake.callsOf("check_port_available").map((a) => a.port);
    for (const step of TYPING) {
      const before = checked().length;
      type("deploy-port", step.typed);
      await act(async () => { await vi.advanceTimersByTimeAsync(50); });
      const status = screen.getByTestId("deploy-port-status").textContent;
      expect({ typed: step.typed, shows: field("deploy-port").value, error: status === RANGE }).toEqual(step);
      if (step.error) expect(checked().length).toBe(before);
      else expect(status).toBe(`✅ ${Number(step.shows)} is available`);
    }
    type("deploy-port", "");
    fireEvent.click(screen.getByTestId("deploy-confirm"));
    await act(async () => { await vi.advanceTimersByTimeAsync(100); });
    expect(fake.callsOf("run_onboard")).toEqual([]);
    expect((screen.getByTestId("deploy-confirm") as HTMLButtonElement).disabled).toBe(true);
  });
});
