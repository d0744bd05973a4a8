import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDeployController } from "./flow";
import { GIB, MIN_FREE_DISK_BYTES } from "./model";
import { createDeployStore } from "./store";
import { CDN, deferred, fakePage, MANIFEST, NODE_ORIGIN, type Deferred, type Handler } from "./testing";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const settle = () => vi.runAllTimersAsync();

async function openWizard(overrides: Record<string, Handler> = {}, options: { securityWarning?: boolean } = {}) {
  const page = fakePage(overrides, options);
  const store = createDeployStore();
  const wizard = createDeployController(store, page.io);
  await wizard.open();
  return { page, store, wizard, state: () => store.getState() };
}

/** Opens the wizard and runs to the configuration form. */
async function runToConfig(overrides: Record<string, Handler> = {}, options: { securityWarning?: boolean } = {}) {
  const w = await openWizard(overrides, options);
  w.wizard.start();
  await settle();
  return w;
}

const cmds = (page: ReturnType<typeof fakePage>) => page.calls.map((c) => c.cmd);

describe("opening the page", () => {
  it("listens to the three events and ends every subscription when left", async () => {
    const { page, wizard } = await openWizard();
    expect(page.listening().sort()).toEqual(["deploy:error", "deploy:log", "deploy:progress"]);
    wizard.close();
    expect(page.listening()).toEqual([]);
  });

  it.each([
    [
      "a POSIX disk list",
      {
        get_disk_info: () =>
          JSON.stringify([
            { free_bytes: 900 * GIB, mount_point: "/data", total_bytes: 1000 * GIB },
            { free_bytes: 30 * GIB, mount_point: "/", total_bytes: 100 * GIB },
          ]),
      },
      "/home/u/vnqkorvex",
      { total: 100 * GIB, free: 30 * GIB },
    ],
    ["an unreadable disk list", { get_disk_info: () => "oops" }, "/home/u/vnqkorvex", { total: 500 * GIB, free: 200 * GIB }],
    [
      "a failing disk list and home folder",
      { get_disk_info: () => Promise.reject("x"), get_home_dir: () => Promise.reject("y") },
      "vnqkorvex",
      { total: 500 * GIB, free: 200 * GIB },
    ],
    ["an empty disk list", { get_disk_info: () => "[]" }, "/home/u/vnqkorvex", { total: 0, free: 0 }],
  ] as [string, Record<string, Handler>, string, { total: number; free: number }][])("fills the install path from %s", async (_, overrides, path, info) => {
    const { state } = await openWizard(overrides);
    expect(state().installPath).toBe(path);
    expect(state().diskInfo).toEqual(info);
  });

  it("follows the disk of an edited path and normalises on blur and on a chosen folder", async () => {
    const { state, wizard } = await openWizard({
      get_disk_info: () =>
        JSON.stringify([
          { free_bytes: 900 * GIB, mount_point: "/data", total_bytes: 1000 * GIB },
          { free_bytes: 30 * GIB, mount_point: "/", total_bytes: 100 * GIB },
        ]),
      "dialog.open": () => "/data/apps/",
    });
    wizard.editInstallPath("/data/x/");
    expect(state().diskInfo.free).toBe(900 * GIB);
    wizard.blurInstallPath();
    expect(state().installPath).toBe("/data/x/vnqkorvex");
    await wizard.pickFolder();
    expect(state().installPath).toBe("/data/apps/vnqkorvex");
  });
});

describe("the free-disk gate", () => {
  it.each([
    [MIN_FREE_DISK_BYTES, true],
    [MIN_FREE_DISK_BYTES - 1, false],
  ])("free %d bytes starts a run: %s", async (free, starts) => {
    const { state, wizard, page } = await openWizard({
      get_disk_info: () => JSON.stringify([{ free_bytes: free, mount_point: "/", total_bytes: 10 * GIB }]),
    });
    wizard.start();
    expect(state().runStatus).toBe(starts ? "running" : "idle");
    expect(state().diskError).toEqual(
      starts ? null : { key: "deploy.disk_insufficient", params: { required: "2.0 GB", available: "2.0 GB" } },
    );
    expect(page.reports.includes("START_DEPLOY")).toBe(starts);
    wizard.close();
  });

  it("normalises a typed path when the run starts", async () => {
    const { state, wizard } = await openWizard();
    wizard.editInstallPath(" /home/u/apps/ ");
    wizard.start();
    expect(state().installPath).toBe("/home/u/apps/vnqkorvex");
    wizard.close();
  });
});

describe("a whole run on the CDN route", () => {
  it("downloads, installs without npm and reaches the completion after skipping the configuration", async () => {
    const { page, state, wizard } = await runToConfig();
    const s = state();
    expect(s.currentStep).toBe(4);
    expect(s.stepStatus).toMatchObject({ 1: "success", 2: "success", 3: "success", 4: "running" });
    expect(s.overallPercent).toBe(50);
    expect(s.network).toMatchObject({ installStrategy: "cdn" });

    expect(page.callsOf("download_to_file")).toEqual([
      { url: `${CDN}node/node-v22.12.0-linux-x64.tar.gz`, destPath: "/home/u/vnqkorvex/downloads/node-v22.12.0.tar.gz", sha256: "aa", step: 2 },
      { url: `${CDN}korvex/korvex-2026.4.0.tgz`, destPath: "/home/u/vnqkorvex/downloads/korvex-2026.4.0.tar.gz", sha256: "bb", step: 2 },
      { url: `${CDN}korvex/deps-linux-x64.tar.gz`, destPath: "/home/u/vnqkorvex/downloads/korvex-deps-2026.4.0.tar.gz", sha256: "cc", step: 2 },
    ]);
    expect(page.callsOf("silent_install_node")).toEqual([
      { archivePath: "/home/u/vnqkorvex/downloads/node-v22.12.0.tar.gz", installDir: "/home/u/vnqkorvex/tools" },
    ]);
    expect(page.callsOf("silent_install_korvex")).toEqual([
      {
        archivePath: "/home/u/vnqkorvex/downloads/korvex-2026.4.0.tar.gz",
        installDir: "/home/u/vnqkorvex/tools/korvex",
        nodePath: "/home/u/vnqkorvex/tools/node-v22.12.0-linux-x64/bin/node",
        depsArchivePath: "/home/u/vnqkorvex/downloads/korvex-deps-2026.4.0.tar.gz",
        skipNpmInstall: true,
      },
    ]);
    expect(page.callsOf("ensure_path_env")).toEqual([{ dir: "/home/u/vnqkorvex/tools/node-v22.12.0-linux-x64/bin" }]);
    expect(page.callsOf("test_network_speed")).toEqual([
      { url: `${NODE_ORIGIN}/dist/v24.2.0/node-v24.2.0-linux-x64.tar.gz`, timeoutMs: 20000, sampleBytes: 524288 },
      { url: `${CDN}korvex/korvex-2026.4.0.tgz`, timeoutMs: 25000, sampleBytes: 2097152, fallbackUrls: ["http://127.0.0.1:1/manifest.json"] },
    ]);

    wizard.skipConfig();
    await settle();
    expect(state().runStatus).toBe("success");
    expect(state().overallPercent).toBe(100);
    expect(state().gatewayResult).toEqual({ running: true, port: 18789 });
    expect(page.callsOf("run_onboard")).toEqual([]);
    expect(page.callsOf("autostart.enable")).toEqual([]);
    expect(page.callsOf("update_gateway_port")).toEqual([{ port: 18789 }]);
    expect(page.callsOf("start_gateway")).toEqual([{ korvexBin: "/home/u/vnqkorvex/tools/korvex/package/korvex.mjs" }]);
    expect(cmds(page).slice(-5)).toEqual(["check_gateway_status", "start_gateway", "check_gateway_status", "run_doctor", "setup_shell_integration"]);
    expect(page.reports).toEqual(
      expect.arrayContaining(["DEPLOY_CONFIG_SKIP", "DEPLOY_HEALTH_PASS", "DEPLOY_COMPLETE", "DEPLOY_SHELL_INTEGRATION_AUTO_DONE"]),
    );
    expect(page.tracks.find(([n]) => n === "deploy_complete")?.[1]).toMatchObject({ route_used: "cdn" });
    expect(page.tracks.find(([n]) => n === "deploy_net_check")?.[1]).toEqual({
      status: "done",
      official_speed_kb: 300,
      cdn_speed_kb: 4096,
      selected_line: "cdn",
    });
  });

  it("removes an earlier installation first and shows the clean-up result", async () => {
    const { page, state, wizard } = await openWizard({ is_korvex_deployed: () => true });
    wizard.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().cleanupVisible).toBe(true);
    expect(state().cleanupMessage).toEqual({ key: "deploy.flow_cleanup_done", params: { count: 3 }, fallback: undefined });
    page.emit("deploy:log", { line: "x", i18n_key: "cleanup.step_stop_process" });
    expect(state().deployLogLines).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(state().cleanupVisible).toBe(false);
    await settle();
    expect(state().currentStep).toBe(4);
  });

  it("skips archives that are present with the manifest's digest", async () => {
    const { page, state } = await runToConfig({
      verify_local_file_hash: (a) => ({ exists: true, hash_match: a.expectedSha256 !== "bb", local_hash: "x" }),
    });
    expect(page.callsOf("download_to_file").map((a) => a.sha256)).toEqual(["bb"]);
    expect(state().tally).toEqual({ completedBytes: 100, currentFileSize: 0, totalBytes: 100 });
  });

  it("downloads nothing when Node.js meets the requirement and Korvex is installed", async () => {
    const { page, state, wizard } = await runToConfig({
      check_dependency: () => ({ installed: true, version: "v24.0.0", meets_requirement: true, system_available: false }),
    });
    expect(page.callsOf("download_to_file")).toEqual([]);
    expect(page.callsOf("silent_install_node")).toEqual([]);
    expect(page.callsOf("silent_install_korvex")).toEqual([]);
    expect(page.callsOf("ensure_path_env")).toEqual([]);
    expect(state().tally.totalBytes).toBe(1);
    wizard.skipConfig();
    await settle();
    expect(page.callsOf("check_gateway_status")).toEqual([{ korvexBin: null }, { korvexBin: null }]);
  });
});

describe("progress events", () => {
  it("move the bars only while a run is active", async () => {
    const dl = deferred();
    const { page, state, wizard } = await openWizard({ download_to_file: () => dl.promise });
    page.emit("deploy:progress", { step: 2, percent: 50, speed_kbps: 100 });
    expect(state().overallPercent).toBe(0);
    wizard.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(state().currentStep).toBe(2);
    // Node.js (40 of 100 planned bytes) half done: 20 %.
    page.emit("deploy:progress", { step: 2, percent: 50, speed_kbps: 2048 });
    expect(state().downloadPercent).toBe(20);
    expect(state().overallPercent).toBeCloseTo(16.67 + 0.2 * 16.67, 5);
    expect(state().speedText).toBe("2.00 MB/s");
    page.emit("deploy:progress", { step: 2, percent: 10, speed_kbps: 2048 });
    expect(state().downloadPercent).toBe(20);
    wizard.close();
  });
});

describe("cancel", () => {
  it("at step 2 drops the late download answer: nothing is installed", async () => {
    const dl = deferred();
    const { page, state, wizard } = await openWizard({ download_to_file: () => dl.promise });
    wizard.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(state().currentStep).toBe(2);
    wizard.cancel();
    expect(page.navigated).toEqual(["/"]);
    expect(page.reports).toContain("DEPLOY_CANCEL");
    expect(page.tracks).toContainEqual(["deploy_cancel", { at_stage: "step_2", reason: "user_cancel" }]);
    expect(state().runStatus).toBe("failed");
    expect(state().stepStatus[2]).toBe("failed");
    dl.resolve({ success: true });
    await settle();
    expect(page.callsOf("download_to_file")).toHaveLength(1);
    expect(page.callsOf("silent_install_node")).toEqual([]);
    expect(page.callsOf("silent_install_korvex")).toEqual([]);
    expect(page.reports).not.toContain("DEPLOY_NODE_DL_DONE");
  });

  it("is refused from step 3 on", async () => {
    const inst = deferred();
    const { page, state, wizard } = await openWizard({ silent_install_node: () => inst.promise });
    wizard.start();
    await settle();
    expect(state().currentStep).toBe(3);
    wizard.cancel();
    expect(page.navigated).toEqual([]);
    expect(state().runStatus).toBe("running");
    wizard.close();
  });

  it("leaving the page ends the run without reports", async () => {
    const dl = deferred();
    const { page, wizard } = await openWizard({ download_to_file: () => dl.promise });
    wizard.start();
    await vi.advanceTimersByTimeAsync(5000);
    wizard.close();
    dl.resolve({});
    await settle();
    expect(page.callsOf("silent_install_node")).toEqual([]);
    expect(page.reports).not.toContain("DEPLOY_CANCEL");
    expect(page.reports).not.toContain("DEPLOY_FAIL");
  });
});

describe("the official route", () => {
  const officialFaster: Handler = (a) =>
    String(a.url).startsWith(CDN) ? { reachable: true, speed_kbps: 100 } : { reachable: true, speed_kbps: 900 };

  it("fetches Node.js officially without a digest and Korvex from the CDN", async () => {
    const { page, state } = await runToConfig({ test_network_speed: officialFaster });
    expect(state().network?.installStrategy).toBe("official");
    expect(page.callsOf("download_to_file").map((a) => [a.url, a.sha256])).toEqual([
      [`${NODE_ORIGIN}/dist/v22.12.0/node-v22.12.0-linux-x64.tar.gz`, null],
      [`${CDN}korvex/korvex-2026.4.0.tgz`, "bb"],
      [`${CDN}korvex/deps-linux-x64.tar.gz`, "cc"],
    ]);
    expect(page.reports).toEqual(expect.arrayContaining(["DEPLOY_KORVEX_DL_START", "DEPLOY_ROUTE_FALLBACK_OFFICIAL_TO_CDN_KORVEX"]));
  });

  it("falls back to the CDN when the official Node.js download fails", async () => {
    const { page, state } = await runToConfig({
      test_network_speed: officialFaster,
      download_to_file: (a) => (String(a.url).startsWith(NODE_ORIGIN) ? Promise.reject("HTTP error: 404") : { success: true }),
    });
    expect(state().stepStatus[2]).toBe("success");
    expect(page.callsOf("download_to_file").map((a) => a.url)).toEqual([
      `${NODE_ORIGIN}/dist/v22.12.0/node-v22.12.0-linux-x64.tar.gz`,
      `${CDN}node/node-v22.12.0-linux-x64.tar.gz`,
      `${CDN}korvex/korvex-2026.4.0.tgz`,
      `${CDN}korvex/deps-linux-x64.tar.gz`,
    ]);
    const i = page.reports.indexOf("DEPLOY_NODE_DL_FAIL");
    expect(page.reports[i + 1]).toBe("DEPLOY_ROUTE_FALLBACK_OFFICIAL_TO_CDN_NODE");
  });

  it("fails the step when the CDN cannot stand in", async () => {
    const { page, state } = await runToConfig({
      test_network_speed: (a) => (String(a.url).startsWith(CDN) ? { reachable: false, speed_kbps: 0 } : { reachable: true, speed_kbps: 900 }),
      download_to_file: () => Promise.reject("HTTP error: 500"),
    });
    expect(state().runStatus).toBe("failed");
    expect(state().stepStatus[2]).toBe("failed");
    expect(state().networkErrorVisible).toBe(false);
    expect(page.callsOf("silent_install_node")).toEqual([]);
  });
});

describe("failures and retries", () => {
  it("shows the network dialog when no route is reachable, and Re-test continues the run", async () => {
    let up = false;
    const { page, state, wizard } = await runToConfig({
      test_network_speed: () => ({ reachable: up, speed_kbps: up ? 10 : 0 }),
    });
    expect(state().networkErrorVisible).toBe(true);
    expect(state().runStatus).toBe("failed");
    expect(page.reports).toContain("DEPLOY_NET_CHECK_FAIL");
    expect(page.reports).not.toContain("DEPLOY_NET_CHECK_DONE");
    expect(page.tracks.find(([n]) => n === "deploy_net_check")?.[1]).toEqual({ status: "fail", official_speed_kb: 0, cdn_speed_kb: 0 });
    up = true;
    wizard.retest();
    expect(state().runStatus).toBe("running");
    expect(state().networkErrorVisible).toBe(false);
    await settle();
    expect(state().currentStep).toBe(4);
    expect(state().stepStatus[4]).toBe("running");
  });

  it("a CDN download failure ends the run and marks the step failed", async () => {
    const { page, state } = await runToConfig({
      download_to_file: () => Promise.reject("sha256 mismatch"),
    });
    expect(state().runStatus).toBe("failed");
    expect(state().stepStatus[2]).toBe("failed");
    expect(page.reports).toEqual(expect.arrayContaining(["DEPLOY_NODE_DL_FAIL", "DEPLOY_FAIL"]));
  });

  it("a failed dependency archive leaves the installation to npm", async () => {
    const { page, state } = await runToConfig({
      download_to_file: (a) => (String(a.url).includes("deps") ? Promise.reject("HTTP error: 404") : { success: true }),
    });
    expect(state().stepStatus[2]).toBe("success");
    expect(page.reports).toContain("DEPLOY_DEPS_DL_FAIL");
    expect(page.callsOf("silent_install_korvex")[0]).toMatchObject({ skipNpmInstall: false });
  });

  it.each([
    [false, false],
    [true, true],
  ])("without a dependency archive, the start switch %s gives skipNpmInstall %s", async (flag, skip) => {
    const { page } = await runToConfig({
      fetch_cdn_manifest: () => JSON.stringify({ ...MANIFEST, korvex_deps: undefined }),
      is_skip_npm_install: () => flag,
    });
    expect(page.callsOf("download_to_file")).toHaveLength(2);
    expect(page.callsOf("silent_install_korvex")[0]).toMatchObject({ skipNpmInstall: skip });
  });

  it("an unpacking failure fails step 3; closing keeps the marks and Redeploy clears them", async () => {
    const { page, state, wizard } = await runToConfig({ silent_install_korvex: () => Promise.reject("Archive file not found: x") });
    expect(state().runStatus).toBe("failed");
    expect(state().stepStatus[3]).toBe("failed");
    expect(page.tracks).toContainEqual(["deploy_install", { stage: "extract", status: "fail", error: "Archive file not found: x" }]);
    wizard.closeFailure();
    expect(state().runStatus).toBe("idle");
    expect(state().stepStatus[3]).toBe("failed");
    expect(state().overallPercent).toBe(33.34);
    wizard.start();
    await vi.advanceTimersByTimeAsync(0);
    wizard.close();

    const again = await runToConfig({ silent_install_korvex: () => Promise.reject("x") });
    again.wizard.retry();
    expect(again.state()).toMatchObject({ runStatus: "idle", overallPercent: 0, progressVisible: false, currentStep: 1 });
    expect(Object.values(again.state().stepStatus)).toEqual(["pending", "pending", "pending", "pending", "pending", "pending"]);
  });

  it("a rejected clean-up ends the run as failed", async () => {
    const { page, state, wizard } = await openWizard({ is_korvex_deployed: () => true, cleanup_korvex: () => Promise.reject("boom") });
    wizard.start();
    await settle();
    expect(state().runStatus).toBe("failed");
    expect(state().cleanupVisible).toBe(false);
    expect(page.reports).toContain("DEPLOY_FAIL");
  });
});

describe("step 1 fallbacks", () => {
  it("keeps going on every failing check", async () => {
    const { page, state } = await runToConfig({
      detect_platform: () => Promise.reject("x"),
      get_system_resources: () => Promise.reject("x"),
      check_dependency: () => Promise.reject("x"),
      fetch_cdn_manifest: () => Promise.reject("HTTP 500"),
    });
    const items = Object.fromEntries(state().envItems.map((i) => [i.id, i]));
    expect(items.platform).toMatchObject({ status: "pass", detail: [{ key: "deploy.env_detected" }] });
    expect(items.memory).toMatchObject({ status: "warn", detail: [{ key: "deploy.env_cannot_detect" }] });
    expect(items.node).toMatchObject({ status: "warn", detail: [{ key: "deploy.env_not_installed" }] });
    expect(items.cdn).toMatchObject({ status: "warn", detail: [{ key: "deploy.env_manifest_fallback" }] });
    // the macOS fall-back keys and the default archive names
    expect(page.callsOf("download_to_file").map((a) => a.destPath)).toEqual([
      "/home/u/vnqkorvex/downloads/node-v24.2.0.tar.gz",
      "/home/u/vnqkorvex/downloads/korvex-2026.3.1.tar.gz",
    ]);
    expect(page.callsOf("download_to_file")[0].url).toBe(`${NODE_ORIGIN}/dist/v24.2.0/node-v24.2.0-darwin-arm64.tar.gz`);
  });

  it("shows memory below 8 GiB as a warning and a PATH-only Node.js as to be deployed", async () => {
    const { state } = await runToConfig({ get_system_resources: () => ({ memory_total_bytes: 7.9 * GIB }) });
    const items = Object.fromEntries(state().envItems.map((i) => [i.id, i]));
    expect(items.memory).toEqual({
      id: "memory",
      label: { key: "deploy.env_memory", params: undefined, fallback: undefined },
      status: "warn",
      detail: [{ text: "7.9 GB" }, { key: "deploy.env_memory_warn", params: undefined, fallback: undefined }],
    });
    expect(items.node.detail).toEqual([
      { text: "v20.1.0" },
      { text: " (" },
      { key: "deploy.env_need_deploy_node", params: undefined, fallback: "将部署专用 Node.js" },
      { text: ")" },
    ]);
    expect(items.platform.detail).toEqual([{ text: "Linux (x64)" }]);
  });

  it("uses default file names when the manifest's versions hold path characters", async () => {
    const { page } = await runToConfig({
      fetch_cdn_manifest: () =>
        JSON.stringify({
          node: { version: "../../x", packages: MANIFEST.node.packages },
          korvex: { version: "a/b", packages: MANIFEST.korvex.packages },
          korvex_deps: { version: "C:evil", packages: MANIFEST.korvex_deps.packages },
        }),
    });
    expect(page.callsOf("download_to_file").map((a) => a.destPath)).toEqual([
      "/home/u/vnqkorvex/downloads/node-v24.2.0.tar.gz",
      "/home/u/vnqkorvex/downloads/korvex-2026.3.1.tar.gz",
      "/home/u/vnqkorvex/downloads/korvex-deps-2026.3.1.tar.gz",
    ]);
  });
});

describe("the configuration step", () => {
  it("switches a busy port and checks a typed value again", async () => {
    const { page, state, wizard } = await runToConfig({
      check_port_available: (a) => (a.port === 18789 ? { available: false, suggested_port: 18790 } : { available: true, suggested_port: a.port }),
    });
    expect(state().gatewayPort).toBe(18790);
    expect(state().portCheck).toEqual({ available: false, suggested_port: 18790 });
    await wizard.changePort("abc");
    expect(page.callsOf("check_port_available").at(-1)).toEqual({ port: 18789 });
    expect(state().gatewayPort).toBe(18790);
    await wizard.changePort("20000");
    expect(state()).toMatchObject({ gatewayPort: 20000, portCheck: { available: true, suggested_port: 20000 } });
  });

  it("lets only the latest port check count", async () => {
    const { page, state, wizard } = await runToConfig();
    const answers: Deferred[] = [];
    page.handlers.check_port_available = () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    };
    const older = wizard.changePort("1879");
    const newer = wizard.changePort("18790");
    expect(state().portChecking).toBe(true);
    answers[1].resolve({ available: true, suggested_port: 18790 });
    await newer;
    answers[0].resolve({ available: false, suggested_port: 1880 });
    await older;
    expect(state()).toMatchObject({ gatewayPort: 18790, portChecking: false, portCheck: { available: true, suggested_port: 18790 } });
  });

  it("confirms with the chosen provider; the key goes only to onboarding", async () => {
    const { page, state, wizard } = await runToConfig({ run_onboard: () => Promise.reject("onboard failed: x") });
    wizard.selectProvider("gemini");
    wizard.confirmConfig();
    wizard.confirmConfig();
    await settle();
    expect(page.callsOf("run_onboard")).toEqual([
      {
        authChoice: "custom-api-key",
        apiKey: null,
        baseUrl: "https://gemini.test/v1beta/openai",
        modelId: "gemini-2.0-flash",
        compatibility: "openai",
        port: 18789,
        installDaemon: true,
        korvexBin: "/home/u/vnqkorvex/tools/korvex/package/korvex.mjs",
      },
    ]);
    expect(page.callsOf("autostart.enable")).toHaveLength(1);
    expect(state().runStatus).toBe("success");

    const second = await runToConfig();
    second.wizard.selectProvider("openai");
    second.wizard.setApiKey("sk-secret-123");
    second.wizard.confirmConfig();
    await settle();
    expect(second.page.callsOf("run_onboard")[0]).toMatchObject({ apiKey: "sk-secret-123" });
    const outside = JSON.stringify([second.page.tracks, second.page.warnings, second.page.reports]);
    expect(outside).not.toContain("sk-secret-123");
  });

  it("shows the security notice on Windows; Cancel leaves the form usable", async () => {
    const { page, state, wizard } = await runToConfig(
      { detect_platform: () => ({ os: "windows", arch: "x64" }) },
      { securityWarning: true },
    );
    wizard.confirmConfig();
    expect(state().securityVisible).toBe(true);
    wizard.securityCancel();
    expect(state()).toMatchObject({ securityVisible: false, configLocked: false });
    expect(page.callsOf("run_onboard")).toEqual([]);
    wizard.confirmConfig();
    wizard.securityContinue();
    await settle();
    expect(page.callsOf("run_onboard")).toHaveLength(1);
  });

  it("restarts a running gateway and finishes without the running line when it stays down", async () => {
    const { page, state, wizard } = await runToConfig({
      check_gateway_status: () => ({ running: false, port: 18789 }),
      start_gateway: () => Promise.reject("Gateway start failed"),
      setup_shell_integration: () => Promise.reject("PATH 注册失败: x"),
    });
    wizard.skipConfig();
    await settle();
    expect(state().runStatus).toBe("success");
    expect(state().gatewayResult).toEqual({ running: false, port: 18789 });
    expect(page.reports).toContain("SHELL_INTEGRATION_FAIL");
    expect(page.tracks.at(-1)).toEqual([
      "cli_tools",
      { entry: "deploy_completion", action: "auto_setup", status: "fail", platform: "linux", error: "PATH 注册失败: x" },
    ]);

    const restart = await runToConfig({ check_gateway_status: () => ({ running: true, port: 18789 }) });
    restart.wizard.skipConfig();
    await settle();
    expect(restart.page.callsOf("restart_gateway")).toHaveLength(1);
    expect(restart.page.callsOf("start_gateway")).toHaveLength(0);
  });
});
