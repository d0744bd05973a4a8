import { act, fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";
import { GIB } from "./model";
import { bareMachine } from "./testing";

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  fake = installFakeBridge();
  for (const [name, fn] of Object.entries(bareMachine())) fake.answer(name, (args) => fn(args));
  fake.answer("get_union_id_cmd", 1111).answer("get_app_version", "1.3.6");
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

/** Lets the flow's awaits and timers run for a while (the idle animation never ends). */
const advance = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const byTestId = (id: string) => screen.queryByTestId(id);
const realTimeout = globalThis.setTimeout;
/** Advances the fake clock in small steps, letting real time pass too (module
 * loading and rendering under load), until the check passes. */
async function until(check: () => void, realLimitMs = 20000): Promise<void> {
  const end = Date.now() + realLimitMs;
  for (;;) {
    try {
      check();
      return;
    } catch (e) {
      if (Date.now() > end) throw e;
      await advance(50);
      await act(() => new Promise<void>((r) => realTimeout(r, 5)));
    }
  }
}
const shown = (id: string) => until(() => expect(byTestId(id)).not.toBeNull());
const opened = () => until(() => expect((byTestId("deploy-install-path") as HTMLInputElement | null)?.value).toBeTruthy());

describe("the deploy page", { timeout: 60000 }, () => {
  it("runs from the install-path form to the completion card", async () => {
    const page = renderAt("/deploy");
    await opened();
    expect((byTestId("deploy-install-path") as HTMLInputElement).value).toBe("/home/u/vnqkorvex");
    expect(byTestId("deploy-disk-space")?.textContent).toBe("Disk space: 100.0 GB/200.0 GB available");

    fireEvent.click(screen.getByText("Start deployment"));
    await until(() => expect(byTestId("deploy-env-platform")?.textContent).toContain("Linux (x64)"));
    expect(byTestId("deploy-cancel")).not.toBeNull();
    await shown("deploy-config-form");
    await until(() => expect(byTestId("deploy-port-status")?.textContent).toBe("✅ 18789 is available"));
    expect(byTestId("deploy-overall-text")?.textContent).toBe("50%");

    fireEvent.click(screen.getByText("Skip configuration"));
    await shown("deploy-complete");
    expect(byTestId("deploy-gateway-address")?.textContent).toBe("http://127.0.0.1:18789/");
    expect(byTestId("deploy-gateway-running")).not.toBeNull();
    expect(byTestId("deploy-bottom-bar")).toBeNull();
    fireEvent.click(screen.getByText("Open the console"));
    expect(page.path()).toBe("/dashboard");
  });

  it("the menu's Redeploy on the completion card opens a fresh wizard", async () => {
    renderAt("/deploy");
    await opened();
    fireEvent.click(screen.getByText("Start deployment"));
    await shown("deploy-config-form");
    fireEvent.click(screen.getByText("Skip configuration"));
    await shown("deploy-complete");
    fireEvent.click(screen.getByTestId("menu-button"));
    fireEvent.click(screen.getByTestId("menu-redeploy"));
    await shown("deploy-start");
    expect(byTestId("deploy-complete")).toBeNull();
    expect(byTestId("deploy-step-1")?.getAttribute("data-status")).toBe("pending");
  });

  it("shows the CDN note only while the CDN downloads", async () => {
    fake.answer("test_network_speed", (a) => (String(a.url).startsWith("http://127.0.0.1:1/cdn/") ? { reachable: true, speed_kbps: 20 } : { reachable: true, speed_kbps: 4000 }));
    let finish!: (v: unknown) => void;
    fake.answer("download_to_file", () => new Promise((r) => (finish = r)));
    renderAt("/deploy");
    await opened();
    fireEvent.click(screen.getByText("Start deployment"));
    await shown("deploy-download-card");
    await advance(200);
    expect(byTestId("deploy-cdn-note")).toBeNull();
    finish({ success: true });
  });

  it("refuses a start below 2 GiB free with the sizes in the text", async () => {
    fake.answer("get_disk_info", JSON.stringify([{ free_bytes: 2 * GIB - 1, mount_point: "/", total_bytes: 10 * GIB }]));
    renderAt("/deploy");
    await until(() => expect(byTestId("deploy-disk-space")?.textContent).toContain("10.0 GB"));
    fireEvent.click(screen.getByText("Start deployment"));
    expect(byTestId("deploy-disk-error")?.textContent).toBe(
      "There is not enough disk space left! At least 2.0 GB is required, currently only 2.0 GB is left.",
    );
    expect(fake.callsOf("is_korvex_deployed")).toEqual([]);
  });

  it("cancel during the download goes home; the late answer installs nothing", async () => {
    let finish!: (v: unknown) => void;
    fake.answer("download_to_file", () => new Promise((r) => (finish = r)));
    const page = renderAt("/deploy");
    await opened();
    fireEvent.click(screen.getByText("Start deployment"));
    await shown("deploy-download-card");
    fireEvent.click(screen.getByText("Cancel"));
    expect(page.path()).toBe("/");
    finish({ success: true });
    await advance(5000);
    expect(fake.callsOf("silent_install_node")).toEqual([]);
    expect(fake.listening()).not.toContain("deploy:progress");
  });

  it("shows the failure dialog with the log lines as text, and Redeploy clears the step marks", async () => {
    fake.reject("silent_install_korvex", "Archive file not found: x");
    renderAt("/deploy");
    await opened();
    fireEvent.click(screen.getByText("Start deployment"));
    await shown("deploy-env-grid");
    act(() => fake.emit("deploy:log", { line: "<b>raw</b>" }));
    await shown("deploy-failure");
    expect(byTestId("deploy-step-3")?.getAttribute("data-status")).toBe("failed");
    fireEvent.click(screen.getByText("Show log"));
    expect(byTestId("deploy-log")?.textContent).toContain("<b>raw</b>");
    expect(byTestId("deploy-log")?.querySelector("b")).toBeNull();
    fireEvent.click(screen.getByText("Redeploy"));
    expect(byTestId("deploy-failure")).toBeNull();
    expect(byTestId("deploy-step-3")?.getAttribute("data-status")).toBe("pending");
    expect(byTestId("deploy-start")).not.toBeNull();
  });

  it("offers Re-test when no route answers", async () => {
    fake.answer("test_network_speed", { reachable: false, speed_kbps: 0, latency_ms: 0 });
    renderAt("/deploy");
    await opened();
    fireEvent.click(screen.getByText("Start deployment"));
    await shown("deploy-network");
    expect(byTestId("deploy-failure")).toBeNull();
    fake.answer("test_network_speed", { reachable: true, speed_kbps: 10, latency_ms: 1 });
    fireEvent.click(screen.getByText("Re-test"));
    await shown("deploy-config-form");
  });
});
