import { act, fireEvent, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPageSettings, resetPageSettings } from "@/config/settings";
import { EventCode, recordMeasurement } from "@/features/measurement";
import { resetAppStore, useAppStore } from "@/store/app";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";
import { dash } from "./store";

let fake: FakeBridge;
let m: ReturnType<typeof recordMeasurement>;

function scriptBackground(f: FakeBridge) {
  f.answer("get_install_path", null)
    .answer("detect_platform", { os: "linux", arch: "x64", os_version: "12" })
    .answer("get_home_dir", "/home/u")
    .answer("get_config_gateway_port", 18789)
    .answer("get_korvex_version", "2026.2.1")
    .answer("get_system_resources", { cpu_usage: 12.34, memory_used_bytes: 1536, memory_total_bytes: 3072, disk_used_bytes: 0, disk_total_bytes: 0 });
}

beforeEach(() => {
  fake = installFakeBridge();
  scriptBackground(fake);
  m = recordMeasurement();
  resetAppStore();
  applyPageSettings({ PROVIDER_OPENAI_BASE: "https://api.openai.test", PROVIDER_GEMINI_BASE: "https://gemini.test" });
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

afterEach(() => {
  vi.useRealTimers();
  m.stop();
  fake.uninstall();
  resetPageSettings();
});


describe("automatic start", () => {
  it("runs three attempts 3 s apart until the gateway answers", async () => {
    let started = 0;
    const startedAt: number[] = [];
    fake.answer("check_gateway_status", () => ({ running: started >= 3, port: 18789, pid: null }));
    fake.answer("start_gateway", () => {
      startedAt.push(Date.now());
      started++;
      if (started < 3) throw "Gateway start failed: service not running, check logs or run korvex doctor";
      return true;
    });
    const page = renderAt("/dashboard");
    await page.findByText("Starting Korvex service (1/3 attempts)...");
    await page.findByText(/Last error: Gateway start failed/);
    await act(async () => { await vi.advanceTimersByTimeAsync(3000); });
    await page.findByText("Starting Korvex service (2/3 attempts)...");
    await act(async () => { await vi.advanceTimersByTimeAsync(3000); });
    await waitFor(() => expect(page.getByTestId("gateway-status").dataset.status).toBe("running"));
    expect(fake.callsOf("start_gateway")).toEqual([{ korvexBin: null }, { korvexBin: null }, { korvexBin: null }]);
    expect(startedAt[1] - startedAt[0]).toBeGreaterThanOrEqual(3000);
    expect(startedAt[2] - startedAt[1]).toBeGreaterThanOrEqual(3000);
    // A start that failed ended its own process.
    expect(fake.callsOf("stop_gateway")).toEqual([]);
    expect(page.queryByTestId("autostart-trying")).toBeNull();
    expect(m.reports).toContain(EventCode.ENTER_DASHBOARD);
    expect(m.events).toContainEqual({ name: "page_view", params: { page: "dashboard" } });
  });

  it("a gateway that never runs ends in the failed box, each attempt ending the process it started; retry starts again", async () => {
    fake.answer("check_gateway_status", { running: false, port: 18789, pid: null }).answer("start_gateway", true).answer("stop_gateway", true);
    const page = renderAt("/dashboard");
    await page.findByText("Last error: Error: Status detection is not running after startup");
    await act(async () => { await vi.advanceTimersByTimeAsync(6000); });
    await page.findByText("Korvex service failed to start (retried 3 times)");
    expect(fake.callsOf("start_gateway")).toHaveLength(3);
    expect(fake.callsOf("stop_gateway")).toEqual(Array(3).fill({ korvexBin: null, startedOnly: true }));
    expect(page.getByTestId("gateway-status").dataset.status).toBe("stopped");
    fireEvent.click(page.getByTestId("autostart-retry"));
    await page.findByText("Starting Korvex service (1/3 attempts)...");
    await waitFor(() => expect(fake.callsOf("start_gateway")).toHaveLength(4));
    page.unmount();
  });

  it("a gateway running on entry is shown running and not started", async () => {
    fake.answer("check_gateway_status", { running: true, port: 18789, pid: null, uptime_secs: 3600 });
    const page = renderAt("/dashboard");
    await waitFor(() => expect(page.getByTestId("gateway-status").dataset.status).toBe("running"));
    await page.findByText("Korvex is running");
    await act(async () => { await vi.advanceTimersByTimeAsync(10000); });
    expect(fake.callsOf("start_gateway")).toEqual([]);
    expect(page.getByTestId("version-text").textContent).toBe("2026.2.1");
    expect(page.getByTestId("resource-cpu").textContent).toBe("12.3%");
    expect(page.getByTestId("resource-memory").textContent).toBe("1.5 KB / 3 KB");
    expect(page.getByTestId("resource-disk").textContent).toBe("--");
    expect(page.getByTestId("bar-disk").style.width).toBe("0%");
    // The gateway's own uptime, as its last status check gave it.
    expect(page.getByTestId("uptime").textContent).toBe("1 hour 0 minutes");
  });

  it("shows the gateway process's uptime, and nothing while it is stopped", async () => {
    let status: { running: boolean; port: number; pid: null; uptime_secs: number | null } = { running: true, port: 18789, pid: null, uptime_secs: 7 };
    fake.answer("check_gateway_status", () => status);
    const page = renderAt("/dashboard");
    await waitFor(() => expect(page.getByTestId("gateway-status").dataset.status).toBe("running"));
    expect(page.getByTestId("uptime").textContent).toBe("7 seconds");
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    expect(page.getByTestId("uptime").textContent).toBe("8 seconds");
    status = { running: true, port: 18789, pid: null, uptime_secs: 60 };  // restarted meanwhile: its own start counts
    await act(async () => { await vi.advanceTimersByTimeAsync(9000); });
    await waitFor(() => expect(page.getByTestId("uptime").textContent).toBe("1 minute"));
    status = { running: false, port: 18789, pid: null, uptime_secs: null };
    await act(async () => { await vi.advanceTimersByTimeAsync(10000); });
    await waitFor(() => expect(page.getByTestId("gateway-status").dataset.status).toBe("stopped"));
    expect(page.getByTestId("uptime").textContent).toBe("");
    await act(async () => { await vi.advanceTimersByTimeAsync(5000); });
    expect(page.getByTestId("uptime").textContent).toBe("");
    page.unmount();
  });

  it("leaving mid-loop starts nothing more and leaves no timer", async () => {
    fake.answer("check_gateway_status", { running: false, port: 18789, pid: null }).reject("start_gateway", "boom");
    const page = renderAt("/dashboard");
    await page.findByText("Last error: boom");
    page.unmount();
    await act(async () => { await vi.advanceTimersByTimeAsync(20000); });
    expect(fake.callsOf("start_gateway")).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("re-entering never runs two start loops at once", async () => {
    fake.answer("check_gateway_status", { running: false, port: 18789, pid: null }).reject("start_gateway", "boom");
    let page = renderAt("/dashboard");
    await page.findByText("Last error: boom");
    page.unmount();
    page = renderAt("/dashboard");
    await page.findByText("Last error: boom");
    await act(async () => { await vi.advanceTimersByTimeAsync(3000); });
    // one attempt of the first visit, then the second visit's two
    expect(fake.callsOf("start_gateway")).toHaveLength(3);
    page.unmount();
  });
});

describe("gateway actions", () => {
  it("a manual stop pauses the status polling until a start", async () => {
    let running = true;
    fake.answer("check_gateway_status", () => ({ running, port: 18789, pid: null }));
    fake.answer("stop_gateway", () => {
      running = false;
      return true;
    });
    fake.answer("start_gateway", () => {
      running = true;
      return true;
    });
    const page = renderAt("/dashboard");
    await page.findByText("Korvex is running");
    fireEvent.click(page.getByTestId("service-card"));
    await page.findByText("Korvex has stopped");
    expect(dash().manualStop).toBe(true);
    running = true; // started from outside
    fake.clearCalls();
    await act(async () => { await vi.advanceTimersByTimeAsync(20000); });
    expect(fake.callsOf("check_gateway_status")).toEqual([]);
    expect(page.getByTestId("gateway-status").dataset.status).toBe("stopped");
    fireEvent.click(page.getByTestId("service-card"));
    await page.findByText("Korvex is running");
    expect(m.reports).toEqual(expect.arrayContaining([EventCode.GATEWAY_STOP, EventCode.GATEWAY_START]));
    expect(m.events).toContainEqual({ name: "gateway_action", params: { action: "stop" } });
    page.unmount();
  });

  it("restart reads the status again; a failed restart too", async () => {
    fake.answer("check_gateway_status", { running: true, port: 18789, pid: null }).reject("restart_gateway", "nope");
    const page = renderAt("/dashboard");
    await page.findByText("Korvex is running");
    fake.clearCalls();
    fireEvent.keyDown(page.getByTestId("restart-link"), { key: "Enter" });
    await waitFor(() => expect(fake.callsOf("restart_gateway")).toHaveLength(1));
    await waitFor(() => expect(dash().pending).toBeNull());
    expect(fake.callsOf("check_gateway_status").length).toBeGreaterThan(0);
    expect(fake.callsOf("stop_gateway")).toEqual([]);
    expect(page.getByTestId("gateway-status").dataset.status).toBe("running");
    page.unmount();
  });

  it("a failed terminal shows the error text as a toast", async () => {
    fake.answer("check_gateway_status", { running: true, port: 18789, pid: null }).reject("open_terminal", "无法打开命令行窗口: none");
    const page = renderAt("/dashboard");
    fireEvent.click(page.getByTestId("open-terminal"));
    await page.findByText("无法打开命令行窗口: none");
    expect(m.reports).toContain(EventCode.OPEN_TERMINAL);
    page.unmount();
  });
});

describe("chat window", () => {
  it("opens once with the encoded token, then focuses it", async () => {
    let windows = ["main"];
    fake.answer("check_gateway_status", { running: true, port: 18789, pid: null })
      .answer("is_ai_auth_configured", true)
      .answer("get_gateway_token", "t k/n")
      .answer("window.get_all_windows", () => windows)
      .answer("webview.create_webview_window", (args) => {
        windows = [...windows, String(args.label)];
        return null;
      });
    const page = renderAt("/dashboard");
    await page.findByText("Korvex is running");
    useAppStore.getState().updateKorvexConfig({ gatewayPort: 4321 });
    fireEvent.click(page.getByTestId("chat-card"));
    await waitFor(() => expect(fake.callsOf("webview.create_webview_window")).toHaveLength(1));
    expect(fake.callsOf("webview.create_webview_window")[0]).toEqual({
      label: "chat-window",
      url: "http://127.0.0.1:4321/#token=t%20k%2Fn",
      title: "Korvex Chat",
      width: 960,
      height: 720,
      center: true,
      resizable: true,
    });
    fireEvent.click(page.getByTestId("chat-card"));
    await waitFor(() => expect(fake.callsOf("window.set_focus")).toEqual([{ label: "chat-window" }]));
    expect(fake.callsOf("webview.create_webview_window")).toHaveLength(1);
    page.unmount();
  });

  it("a stopped gateway or a missing AI key opens nothing", async () => {
    let running = false;
    fake.answer("check_gateway_status", () => ({ running, port: 18789, pid: null })).answer("start_gateway", true).answer("is_ai_auth_configured", false);
    const page = renderAt("/dashboard");
    await page.findByText(/Last error/);
    await act(async () => { await vi.advanceTimersByTimeAsync(7000); });
    await page.findByText("Korvex service failed to start (retried 3 times)");
    fireEvent.click(page.getByTestId("chat-card"));
    await page.findByText("The Korvex service is not started, please start the service before opening the chat");
    running = true;
    fireEvent.click(page.getByTestId("chat-card"));
    await page.findByText(/The AI model has not been configured yet/);
    await waitFor(() => expect(page.getByTestId("panel-aimodel")).toBeTruthy());
    expect(fake.callsOf("webview.create_webview_window")).toEqual([]);
    page.unmount();
  });
});

describe("AI model panel", () => {
  it("describes each provider on its card", async () => {
    fake.answer("check_gateway_status", { running: true, port: 18789, pid: null }).answer("get_configured_model", null);
    const page = renderAt("/dashboard");
    await page.findByText("Korvex is running");
    fireEvent.click(page.getByTestId("nav-aimodel"));
    const described = ["openai", "gemini", "deepseek", "claude", "azure-foundry"].map((id) => [id, page.getByTestId(`provider-${id}`).querySelector(".line-clamp-2")?.textContent]);
    expect(described).toEqual([
      ["openai", "Industry-leading AI model, powerful and versatile"],
      ["gemini", "Google Gemini, free tier available for personal use"],
      ["deepseek", "DeepSeek large model service"],
      ["claude", "Anthropic Claude, excellent at complex reasoning and long-form content"],
      ["azure-foundry", "Microsoft Azure AI Foundry, aggregating mainstream large models for on-demand invocation"],
    ]);
  });

  it("recognises the configured provider, verifies and saves then restarts", async () => {
    fake.answer("check_gateway_status", { running: true, port: 18789, pid: null })
      .answer("get_configured_model", { apiKey: "sk-old", baseUrl: "https://api.openai.test/v1", modelId: "gpt-4o-mini" })
      .reject("verify_api_key", "API request failed (HTTP 404): no model")
      .answer("run_onboard", true)
      .answer("restart_gateway", true);
    const page = renderAt("/dashboard");
    await page.findByText("Korvex is running");
    fireEvent.click(page.getByTestId("nav-aimodel"));
    await waitFor(() => expect((page.getByTestId("api-key") as HTMLInputElement).value).toBe("sk-old"));
    expect(page.getByTestId("provider-openai").dataset.selected).toBe("true");
    fireEvent.click(page.getByTestId("provider-gemini"));
    expect((page.getByTestId("api-key") as HTMLInputElement).value).toBe("");
    expect((page.getByTestId("api-endpoint") as HTMLInputElement).value).toBe("https://gemini.test/v1beta/openai");
    await page.findByTestId("configured-badge");
    fireEvent.click(page.getByTestId("provider-openai"));
    fireEvent.change(page.getByTestId("api-endpoint"), { target: { value: "https://api.openai.test/v1//" } });
    fireEvent.change(page.getByTestId("model-name"), { target: { value: "" } });
    fireEvent.click(page.getByTestId("verify-key"));
    await page.findByText("The model “gpt-4o” does not exist or is not available. Please check that the model name is correct.");
    expect(fake.callsOf("verify_api_key")).toEqual([{ baseUrl: "https://api.openai.test/v1", apiKey: "sk-old", modelId: "gpt-4o" }]);
    fireEvent.change(page.getByTestId("api-key"), { target: { value: "sk-new" } });
    useAppStore.getState().updateKorvexConfig({ gatewayPort: 20000 });
    fireEvent.click(page.getByTestId("save-model"));
    await page.findByText("The AI model configuration has been saved and the Gateway has been restarted ✅");
    expect(fake.callsOf("run_onboard")).toEqual([
      {
        authChoice: "custom-api-key",
        apiKey: "sk-new",
        baseUrl: "https://api.openai.test/v1//",
        modelId: "gpt-4o",
        compatibility: "openai",
        port: 20000,
        installDaemon: true,
        korvexBin: null,
      },
    ]);
    expect(fake.callsOf("restart_gateway")).toEqual([{ korvexBin: null }]);
    expect(useAppStore.getState().korvexConfig.customModelId).toBe("gpt-4o");
    expect(m.reports).toEqual(expect.arrayContaining([EventCode.SELECT_AI_PROVIDER, EventCode.VERIFY_API, EventCode.SAVE_AI_MODEL]));
    expect(JSON.stringify(m.events)).not.toContain("sk-");
    page.unmount();
  });

  it("asks for a key first; a failed onboarding restarts nothing", async () => {
    fake.answer("check_gateway_status", { running: true, port: 18789, pid: null }).answer("get_configured_model", null).reject("run_onboard", "onboard failed: bad");
    const page = renderAt("/dashboard");
    fireEvent.click(page.getByTestId("nav-aimodel"));
    await page.findByTestId("no-provider");
    fireEvent.click(page.getByTestId("provider-gemini"));
    fireEvent.click(page.getByTestId("verify-key"));
    await page.findByText("Please enter the API Key first");
    fireEvent.click(page.getByTestId("save-model"));
    await page.findByText("Please enter the API Key");
    fireEvent.change(page.getByTestId("api-key"), { target: { value: "k" } });
    fireEvent.click(page.getByTestId("save-model"));
    await page.findByText("Save failed: onboard failed: bad");
    expect(fake.callsOf("restart_gateway")).toEqual([]);
    page.unmount();
  });
});

describe("configuration panel", () => {
  it("a port the back end refuses shows the save-failed toast; a saved one restarts the gateway", async () => {
    fake.answer("check_gateway_status", { running: true, port: 18789, pid: null })
      .answer("update_gateway_port", (args) => {
        if (Number(args.port) === 1) throw "Failed to write korvex.json: read-only file system";
        return null;
      })
      .reject("restart_gateway", "down");
    const page = renderAt("/dashboard");
    fireEvent.click(page.getByTestId("nav-config"));
    await waitFor(() => expect((page.getByTestId("install-path") as HTMLInputElement).value).toBe("/home/u/vnqkorvex"));
    fireEvent.change(page.getByTestId("gateway-port"), { target: { value: "1" } });
    fireEvent.click(page.getByTestId("save-config"));
    await page.findByText(/Failed to save configuration: Failed to write korvex.json/);
    expect(fake.callsOf("restart_gateway")).toEqual([]);
    fireEvent.change(page.getByTestId("gateway-port"), { target: { value: "18789" } });
    fireEvent.click(page.getByTestId("save-config"));
    await page.findByText("The configuration was saved, but the gateway failed to restart, please restart it manually");
    await act(async () => { await vi.advanceTimersByTimeAsync(5000); });
    expect(page.queryByTestId("config-message")).toBeNull();
    expect(m.events).toContainEqual({ name: "config_save", params: { section: "gateway_port" } });
    page.unmount();
    fake.clearCalls();
    await act(async () => { await vi.advanceTimersByTimeAsync(15000); });
    expect(fake.commandNames()).toEqual([]);
  });
});
