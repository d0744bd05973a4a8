import { describe, expect, it, vi } from "vitest";
import type { DeployState } from "../store";
import { deferred, stepContext, type Handler } from "../testing";
import { createConfigStep } from "./config";

async function atConfig(overrides: Record<string, Handler> = {}, patch: Partial<DeployState> = {}, options: { securityWarning?: boolean } = {}) {
  const w = stepContext(overrides, { platform: { os: "linux", arch: "x64" }, korvexBin: "/k", ...patch }, options);
  const finish = vi.fn(async () => {});
  const step = createConfigStep(w.ctx, finish);
  await step.enter(w.t);
  return { ...w, step, finish };
}

describe("step 4", () => {
  it.each([
    ["the configured port when it is free", { get_config_gateway_port: () => 18800 }, 18800],
    ["the default port when none is configured", { get_config_gateway_port: () => Promise.reject("no config") }, 18789],
    ["the suggested port when the configured one is busy", { check_port_available: () => ({ available: false, suggested_port: 18790 }) }, 18790],
  ] as [string, Record<string, Handler>, number][])("proposes %s", async (_, overrides, port) => {
    const { state } = await atConfig(overrides);
    expect(state()).toMatchObject({ gatewayPort: port, portText: String(port), currentStep: 4 });
    expect(state().stepStatus[4]).toBe("running");
  });

  it("neither stores nor checks a text that names no port, and counts only the latest check", async () => {
    const first = deferred();
    const { step, state, page } = await atConfig();
    const checks = page.callsOf("check_port_available").length;
    await step.changePort("");
    expect(state()).toMatchObject({ portText: "", portCheck: null, gatewayPort: 18789 });
    expect(page.callsOf("check_port_available")).toHaveLength(checks);

    page.handlers.check_port_available = () => first.promise;
    const slow = step.changePort("20000");
    page.handlers.check_port_available = (a) => ({ available: true, suggested_port: a.port });
    await step.changePort("20001");
    first.resolve({ available: false, suggested_port: 20002 });
    await slow;
    expect(state()).toMatchObject({ gatewayPort: 20001, portText: "20001", portCheck: { available: true }, portChecking: false });
  });

  it("onboards the chosen provider with the key, saves the port and goes on", async () => {
    const { step, page, finish, state } = await atConfig();
    step.selectProvider("deepseek");
    step.setApiKey("sk-1");
    step.confirmConfig();
    await vi.waitFor(() => expect(finish).toHaveBeenCalled());
    expect(page.callsOf("run_onboard")[0]).toMatchObject({ apiKey: "sk-1", port: 18789, korvexBin: "/k" });
    expect(page.callsOf("update_gateway_port")).toEqual([{ port: 18789 }]);
    expect(page.calls.some((c) => c.cmd === "autostart.enable")).toBe(true);
    expect(state().stepStatus[4]).toBe("success");
    // Locked once sent: a second press sends nothing.
    step.confirmConfig();
    step.skipConfig();
    expect(page.callsOf("run_onboard")).toHaveLength(1);
  });

  it("skipping saves the port without onboarding", async () => {
    const { step, page, finish } = await atConfig();
    step.skipConfig();
    await vi.waitFor(() => expect(finish).toHaveBeenCalled());
    expect(page.callsOf("run_onboard")).toEqual([]);
    expect(page.callsOf("update_gateway_port")).toEqual([{ port: 18789 }]);
  });

  it("holds the submission behind the security notice on Windows; Cancel unlocks the form", async () => {
    const { step, page, state, finish } = await atConfig({}, { platform: { os: "windows", arch: "x64" } }, { securityWarning: true });
    step.confirmConfig();
    expect(state()).toMatchObject({ securityVisible: true, configLocked: true });
    step.securityCancel();
    expect(state()).toMatchObject({ securityVisible: false, configLocked: false });
    step.confirmConfig();
    step.securityContinue();
    await vi.waitFor(() => expect(finish).toHaveBeenCalledTimes(1));
    expect(page.callsOf("run_onboard")).toHaveLength(1);
  });
});
