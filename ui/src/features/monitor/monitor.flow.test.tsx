import { act, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  vi.useRealTimers();
  fake.uninstall();
});

describe("monitor page", () => {
  it("shows the zero state, then polls resources every 3 s and the status every 10 s until left", async () => {
    let running = true;
    fake.delay("get_system_resources", 50);
    fake.answer("get_system_resources", { cpu_usage: 25, memory_used_bytes: 1024 ** 3, memory_total_bytes: 4 * 1024 ** 3, disk_used_bytes: 5, disk_total_bytes: 0 });
    fake.answer("check_gateway_status", () => ({ running, port: 1, pid: null, uptime_secs: running ? 119 : null }));
    const page = renderAt("/monitor");
    expect(page.getByTestId("monitor-cpu").textContent).toBe("0.0%");
    expect(page.getByTestId("monitor-tile-memory").textContent).toBe("--");
    expect(page.getByTestId("monitor-running").textContent).toBe("not running");
    // Green only while it runs.
    expect(page.getByTestId("monitor-running").className).not.toMatch(/green/);
    await waitFor(() => expect(page.getByTestId("monitor-memory").textContent).toBe("25.0%"));
    expect(page.getByTestId("monitor-detail-memory").textContent).toBe("1 GB / 4 GB");
    expect(page.getByTestId("monitor-disk").textContent).toBe("--");
    expect(page.getByTestId("monitor-running").textContent).toBe("Normal operation");
    expect(page.getByTestId("monitor-running").className).toMatch(/green/);
    // The gateway process's own uptime, counted on between checks; nothing once it stopped.
    expect(page.getByTestId("monitor-uptime").textContent).toBe("1 minute");
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    expect(page.getByTestId("monitor-uptime").textContent).toBe("2 minutes");
    running = false;
    await act(async () => { await vi.advanceTimersByTimeAsync(10000); });
    await waitFor(() => expect(page.getByTestId("monitor-tile-gateway").textContent).toBe("Stopped"));
    expect(page.getByTestId("monitor-uptime").textContent).toBe("");
    expect(fake.callsOf("get_system_resources")).toHaveLength(4);
    expect(fake.callsOf("check_gateway_status")).toEqual([{ korvexBin: null }, { korvexBin: null }]);
    page.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
