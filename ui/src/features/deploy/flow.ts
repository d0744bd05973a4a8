// The deploy wizard's flow: one controller per visit of the page. A run is one
// chain of awaited commands under a run token; cancelling or leaving the page
// ends the token, and every answer that arrives afterwards is dropped.

import type { ArgsOf, Call, EventName, PayloadOf } from "@/api";
import type { DeployLogEvent } from "../../i18n";
import { portDigits, portOf } from "@/lib/port";
import { onboardArgs, portAfterCheck, type DeployProvider, type PortCheck } from "./config";
import {
  appendLogLine,
  applyProgress,
  chooseDisk,
  diskGateError,
  endPercentOf,
  FALLBACK_DISK_INFO,
  fallbackInstallPath,
  formatSize,
  formatSpeed,
  GIB,
  installPathForDisk,
  MIN_FREE_DISK_BYTES,
  normalizeInstallPath,
  normalizePlatformName,
  parseDiskList,
  type DiskEntry,
  type ProgressEvent,
  type StepId,
  type StepStatus,
  type Text,
} from "./model";
import {
  archiveNames,
  cdnProbeUrl,
  chooseInstallStrategy,
  downloadsPath,
  FALLBACK_PLATFORM,
  manifestSummary,
  officialNodeUrl,
  packagesFor,
  parentDir,
  parseManifest,
  plannedSizes,
  planTotal,
  skipNpmInstall,
  versionsOf,
  type CdnManifest,
  type Platform,
} from "./packages";
import { allSteps, initialDeployState, type DependencyResult, type DeployState, type DeployStore, type EnvItem } from "./store";

export type Unlisten = () => void | Promise<void>;

/** What the flow needs from the page around it. */
export interface DeployIO {
  call: Call;
  listen<E extends EventName>(event: E, fn: (payload: PayloadOf<E>) => void): Promise<Unlisten>;
  pickFolder(options: { title: string; defaultPath?: string }): Promise<string | null>;
  enableAutostart(): Promise<unknown>;
  navigate(to: string): void;
  /** A maker event report by its code name. */
  report(code: string): void;
  /** A named analytics event. */
  track(name: string, params: Record<string, unknown>): void;
  sleep(ms: number): Promise<void>;
  now(): number;
  translate(key: string): string;
  warn(message: string): void;
  /** Store writes of the install path and gateway port for the rest of the page. */
  onInstallPath?(path: string): void;
  onGatewayPort?(port: number): void;
  config: {
    cdnBase: string;
    nodeDistOrigin: string;
    manifestUrl(): Promise<string>;
    defaultInstallPath(): Promise<string>;
    showSecurityWarning(): boolean;
    providers: DeployProvider[];
  };
}

const ENDED = Symbol("run ended");

const key = (k: string, params?: Record<string, unknown>, fallback?: string): Text => ({ key: k, params, fallback });
const text = (t: string): Text => ({ text: t });

function initialEnvItems(): EnvItem[] {
  return [
    { id: "platform", label: key("deploy.env_os"), status: "pending" },
    { id: "memory", label: key("deploy.env_memory"), status: "pending" },
    { id: "disk", label: key("deploy.env_disk"), status: "pending" },
    { id: "node", label: text("Node.js"), status: "pending" },
    { id: "korvex", label: text("Korvex CLI"), status: "pending" },
    { id: "cdn", label: key("deploy.env_cdn_manifest"), status: "pending" },
    { id: "net_official", label: key("deploy.env_official_route"), status: "pending" },
    { id: "net_cdn", label: key("deploy.env_cdn_route"), status: "pending" },
  ];
}

const NOT_INSTALLED: DependencyResult = { installed: false, meets_requirement: false };

interface SpeedAnswer {
  reachable: boolean;
  speed_kbps: number;
}

export type DeployController = ReturnType<typeof createDeployController>;

export function createDeployController(store: DeployStore, io: DeployIO) {
  const get = store.getState;
  const set = (patch: Partial<DeployState> | ((s: DeployState) => Partial<DeployState>)) => store.setState(patch);

  let open = false;
  let token = 0;
  let tokenSeq = 0;
  let portSeq = 0;
  let unlisteners: Unlisten[] = [];

  const newToken = () => (token = ++tokenSeq);
  const alive = (t: number) => open && t === token;
  /** Ends the flow quietly when the run it belongs to is over. */
  const guard = (t: number) => {
    if (!alive(t)) throw ENDED;
  };

  // ---- small state helpers ---------------------------------------------

  const setStep = (id: StepId, status: StepStatus) => set((s) => ({ stepStatus: { ...s.stepStatus, [id]: status } }));
  const beginStep = (id: StepId) => {
    set({ currentStep: id });
    setStep(id, "running");
  };
  const finishStep = (id: StepId) => {
    setStep(id, "success");
    set({ overallPercent: endPercentOf(id) });
  };
  /** Marks the running steps failed so that no spinner stays behind a dialog. */
  const failRun = () =>
    set((s) => {
      const stepStatus = { ...s.stepStatus };
      for (const id of [1, 2, 3, 4, 5, 6] as StepId[]) if (stepStatus[id] === "running") stepStatus[id] = "failed";
      return { stepStatus, runStatus: "failed", cleanupVisible: false };
    });
  const setItem = (id: EnvItem["id"], patch: Partial<EnvItem>) =>
    set((s) => ({ envItems: s.envItems.map((it) => (it.id === id ? { ...it, ...patch } : it)) }));

  const setInstallPath = (path: string) => {
    set({ installPath: path });
    io.onInstallPath?.(path);
    const list = get().diskList;
    if (list.length > 0) {
      const disk = chooseDisk(list, path);
      if (disk) set({ diskInfo: { total: disk.total_bytes, free: disk.free_bytes }, diskError: null });
    }
  };
  const setGatewayPort = (port: number, showInField = true) => {
    set(showInField ? { gatewayPort: port, portText: String(port) } : { gatewayPort: port });
    io.onGatewayPort?.(port);
  };

  // ---- events ----------------------------------------------------------

  const onLog = (payload: PayloadOf<"deploy:log">) => {
    if (!payload || typeof payload.line !== "string") return;
    set((s) => ({ deployLogLines: appendLogLine(s.deployLogLines, payload as DeployLogEvent) }));
  };

  const onProgress = (ev: ProgressEvent) => {
    const s = get();
    if (s.runStatus !== "running" || !ev || typeof ev.step !== "number") return;
    set(applyProgress(s, ev, s.tally));
  };

  // ---- opening ---------------------------------------------------------

  async function fillInstallPath() {
    let list: DiskEntry[] | null = null;
    try {
      list = parseDiskList(await io.call("get_disk_info"));
    } catch {
      list = null;
    }
    if (!open) return;
    if (list === null) {
      const home = await io.call("get_home_dir").catch(() => "");
      const os = await io
        .call("detect_platform")
        .then((p) => p?.os)
        .catch(() => "");
      if (!open) return;
      set({ diskInfo: FALLBACK_DISK_INFO });
      setInstallPath(fallbackInstallPath(home, os === "windows"));
      return;
    }
    if (list.length === 0) {
      const path = await io.config.defaultInstallPath().catch(() => "");
      if (!open) return;
      set({ diskList: [], diskInfo: { total: 0, free: 0 } });
      setInstallPath(path);
      return;
    }
    const home = await io.call("get_home_dir").catch(() => null);
    if (!open) return;
    const first = list[0];
    set({ diskList: list, diskInfo: { total: first.total_bytes, free: first.free_bytes } });
    setInstallPath(installPathForDisk(first, home));
  }

  async function openPage() {
    open = true;
    set(initialDeployState());
    const subscribe = async <E extends "deploy:log" | "deploy:progress" | "deploy:error">(event: E, fn: (p: PayloadOf<E>) => void) => {
      try {
        const un = await io.listen(event, fn);
        if (open) unlisteners.push(un);
        else void un();
      } catch (e) {
        io.warn(`[deploy] cannot listen to ${event}: ${String(e)}`);
      }
    };
    await subscribe("deploy:log", onLog);
    await subscribe("deploy:progress", onProgress);
    // A failed onboarding reaches the flow as the rejection of run_onboard.
    await subscribe("deploy:error", () => {});
    if (open) await fillInstallPath();
  }

  function closePage() {
    open = false;
    token = 0;
    const list = unlisteners;
    unlisteners = [];
    for (const un of list) {
      try {
        void Promise.resolve(un()).catch(() => {});
      } catch {
        // the bridge may be gone already
      }
    }
  }

  // ---- the install-path form -------------------------------------------

  function editInstallPath(value: string) {
    set({ diskError: null });
    setInstallPath(value);
  }

  function blurInstallPath() {
    const trimmed = get().installPath.trim();
    if (trimmed !== "") setInstallPath(normalizeInstallPath(trimmed));
  }

  async function pickFolder() {
    const current = get().installPath;
    try {
      const chosen = await io.pickFolder({ title: io.translate("deploy.form_select_dir"), defaultPath: current || undefined });
      if (!open || typeof chosen !== "string" || get().runStatus !== "idle") return;
      set({ diskError: null });
      setInstallPath(normalizeInstallPath(chosen));
    } catch (e) {
      io.warn(`[deploy] folder dialog failed: ${String(e)}`);
    }
  }

  // ---- a run -------------------------------------------------------------

  function start() {
    const s = get();
    if (s.runStatus !== "idle") return;
    const trimmed = s.installPath.trim();
    if (trimmed === "") return;
    // Clean-up removes install folders by their leaf name: every run installs into one.
    setInstallPath(normalizeInstallPath(trimmed));
    const gate = diskGateError(get().diskInfo.free);
    if (gate) {
      set({ diskError: gate });
      return;
    }
    set({ diskError: null });
    const t = newToken();
    io.report("START_DEPLOY");
    io.track("deploy_start", { is_redeploy: false });
    set({ runStartTime: io.now(), progressVisible: true, runStatus: "running", deployLogLines: [], networkErrorVisible: false });
    void runChain(t, async () => {
      if (await io.call("is_korvex_deployed")) {
        guard(t);
        set({ cleanupVisible: true, cleanupMessage: key("deploy.flow_detecting_old") });
        set({ cleanupMessage: key("deploy.flow_uninstalling_old") });
        const result = await io.call("cleanup_korvex");
        guard(t);
        set({
          cleanupMessage:
            result?.success === true
              ? key("deploy.flow_cleanup_done", { count: result.total_cleaned ?? 0 })
              : key("deploy.flow_cleanup_partial_fail"),
        });
        await io.sleep(2000);
        guard(t);
        set({ cleanupVisible: false });
      }
      guard(t);
      await runEnvironmentCheck(t);
      await io.sleep(5000);
      guard(t);
      await afterEnvironmentCheck(t);
    });
  }

  /** Runs a chain of steps; an error that no step caught ends the run as failed. */
  async function runChain(t: number, body: () => Promise<void>) {
    try {
      await body();
    } catch (e) {
      if (e === ENDED || !alive(t)) return;
      io.warn(`[deploy] run failed: ${String(e)}`);
      io.report("DEPLOY_FAIL");
      failRun();
    }
  }

  async function afterEnvironmentCheck(t: number) {
    const downloaded = await runDownloadStep(t);
    if (downloaded !== "completed") return;
    if (!(await runInstallStep(t))) return;
    await enterConfigStep(t);
  }

  function cancel() {
    const s = get();
    if (s.runStatus !== "running" || !(s.cleanupVisible || s.currentStep <= 2)) return;
    io.report("DEPLOY_CANCEL");
    io.track("deploy_cancel", { at_stage: `step_${s.currentStep}`, reason: "user_cancel" });
    token = 0;
    failRun();
    io.navigate("/");
  }

  function closeFailure() {
    if (get().runStatus === "failed") set({ runStatus: "idle" });
  }

  function retry() {
    if (get().runStatus !== "failed") return;
    set({ runStatus: "idle", stepStatus: allSteps("pending"), overallPercent: 0, progressVisible: false, currentStep: 1, networkErrorVisible: false });
  }

  function closeNetworkDialog() {
    set({ networkErrorVisible: false });
  }

  function retest() {
    if (!get().networkErrorVisible) return;
    const t = newToken();
    set((s) => ({
      networkErrorVisible: false,
      runStatus: "running",
      stepStatus: { ...s.stepStatus, 1: "pending", 2: "pending" },
      overallPercent: 0,
    }));
    void runChain(t, async () => {
      await runEnvironmentCheck(t);
      guard(t);
      await afterEnvironmentCheck(t);
    });
  }

  // ---- step 1: environment and route -------------------------------------

  async function runEnvironmentCheck(t: number) {
    beginStep(1);
    set({ statusKey: "deploy.env_detecting", envItems: initialEnvItems() });
    io.report("DEPLOY_ENV_CHECK_START");
    io.track("deploy_env_check", { status: "start" });

    setItem("platform", { status: "running" });
    let platform: Platform;
    try {
      const p = await io.call("detect_platform");
      guard(t);
      platform = { os: String(p?.os ?? ""), arch: String(p?.arch ?? "") };
      const osName = platform.os === "macos" ? "macOS" : platform.os === "windows" ? "Windows" : platform.os === "linux" ? "Linux" : platform.os;
      const archName = platform.arch === "arm64" ? "ARM64" : "x64";
      setItem("platform", { status: "pass", detail: [text(`${osName} (${archName})`)] });
    } catch (e) {
      if (e === ENDED) throw e;
      guard(t);
      platform = FALLBACK_PLATFORM;
      setItem("platform", { status: "pass", detail: [key("deploy.env_detected")] });
    }
    set({ platform });

    setItem("memory", { status: "running" });
    try {
      const r = await io.call("get_system_resources");
      guard(t);
      const g = Number(r?.memory_total_bytes) / GIB;
      const size = text(`${(Number.isFinite(g) ? g : 0).toFixed(1)} GB`);
      setItem("memory", g >= 8 ? { status: "pass", detail: [size] } : { status: "warn", detail: [size, key("deploy.env_memory_warn")] });
    } catch (e) {
      if (e === ENDED) throw e;
      guard(t);
      setItem("memory", { status: "warn", detail: [key("deploy.env_cannot_detect")] });
    }

    const free = get().diskInfo.free;
    const freeText = text(`${(free / GIB).toFixed(1)} GB`);
    setItem(
      "disk",
      free >= MIN_FREE_DISK_BYTES
        ? { status: "pass", detail: [freeText] }
        : { status: "fail", detail: [freeText, text(" ("), key("deploy.env_disk_required", { size: formatSize(MIN_FREE_DISK_BYTES) }), text(")")] },
    );

    for (const name of ["node", "korvex"] as const) {
      setItem(name, { status: "running" });
      let dep: DependencyResult;
      try {
        const answer = await io.call("check_dependency", { name });
        guard(t);
        dep = {
          installed: answer?.installed === true,
          version: typeof answer?.version === "string" ? answer.version : null,
          meets_requirement: answer?.meets_requirement === true,
          system_available: answer?.system_available === true,
        };
        const detail: Text[] = [];
        if (dep.installed) {
          if (dep.version) detail.push(text(dep.version));
          if (name === "node" && dep.system_available && !dep.meets_requirement) {
            detail.push(text(" ("), key("deploy.env_need_deploy_node", undefined, "将部署专用 Node.js"), text(")"));
          } else if (!dep.meets_requirement) {
            detail.push(key("deploy.env_need_upgrade"));
          }
        } else {
          detail.push(key("deploy.env_not_installed"));
        }
        setItem(name, { status: dep.installed && dep.meets_requirement ? "pass" : "warn", detail });
        if (name === "node") io.report(dep.installed ? "CHECK_NODE_INSTALLED" : "CHECK_NODE_NOT_INSTALLED");
        else if (dep.installed) io.report("CHECK_KORVEX_INSTALLED");
      } catch (e) {
        if (e === ENDED) throw e;
        guard(t);
        dep = NOT_INSTALLED;
        setItem(name, { status: "warn", detail: [key("deploy.env_not_installed")] });
      }
      set(name === "node" ? { nodeDep: dep } : { korvexDep: dep });
    }

    setItem("cdn", { status: "running" });
    let manifest: CdnManifest | null = null;
    try {
      manifest = parseManifest(await io.call("fetch_cdn_manifest", { url: await io.config.manifestUrl() }));
      guard(t);
      setItem("cdn", { status: "pass", detail: [text(manifestSummary(manifest))] });
      io.report("DEPLOY_CDN_MANIFEST_OK");
    } catch (e) {
      if (e === ENDED) throw e;
      guard(t);
      manifest = null;
      setItem("cdn", { status: "warn", detail: [key("deploy.env_manifest_fallback")] });
      io.report("DEPLOY_CDN_MANIFEST_FAIL");
    }
    set({ manifest });

    io.report("DEPLOY_NET_CHECK_START");
    const speedTest = async (id: "net_official" | "net_cdn", args: ArgsOf<"test_network_speed">): Promise<SpeedAnswer> => {
      setItem(id, { status: "running" });
      let r: SpeedAnswer;
      try {
        const a = await io.call("test_network_speed", args);
        r = { reachable: a?.reachable === true, speed_kbps: Number(a?.speed_kbps) || 0 };
      } catch {
        r = { reachable: false, speed_kbps: 0 };
      }
      guard(t);
      setItem(id, r.reachable ? { status: "pass", detail: [text(formatSpeed(r.speed_kbps))] } : { status: "fail", detail: [key("deploy.env_unreachable")] });
      return r;
    };
    const official = await speedTest("net_official", {
      url: officialNodeUrl(io.config.nodeDistOrigin, platform),
      timeoutMs: 20000,
      sampleBytes: 524288,
    });
    const cdnFallback = await io.config.manifestUrl().catch(() => null);
    guard(t);
    const cdn = await speedTest("net_cdn", {
      url: cdnProbeUrl(io.config.cdnBase, platform, manifest),
      timeoutMs: 25000,
      sampleBytes: 2097152,
      fallbackUrls: cdnFallback ? [cdnFallback] : [],
    });
    const route = chooseInstallStrategy(official, cdn);
    set({
      network: {
        officialReachable: official.reachable,
        officialSpeedKbps: official.speed_kbps,
        cdnReachable: cdn.reachable,
        cdnSpeedKbps: cdn.speed_kbps,
        installStrategy: route,
      },
    });
    io.report(official.speed_kbps < 200 ? "OFFICIAL_SPEED_LT_200KB" : "OFFICIAL_SPEED_GE_200KB");
    io.report(cdn.speed_kbps < 1024 ? "CDN_SPEED_LT_1MB" : "CDN_SPEED_GE_1MB");
    io.report(route === "cdn" ? "DOWNLOAD_USE_CDN" : route === "official" ? "DOWNLOAD_USE_OFFICIAL" : "DEPLOY_NET_CHECK_FAIL");
    if (route !== "none") io.report("DEPLOY_NET_CHECK_DONE");
    io.track("deploy_net_check", {
      status: route === "none" ? "fail" : "done",
      official_speed_kb: official.speed_kbps,
      cdn_speed_kb: cdn.speed_kbps,
      ...(route === "none" ? {} : { selected_line: route }),
    });

    set({ statusKey: "deploy.env_done" });
    finishStep(1);
    io.report("DEPLOY_ENV_CHECK_DONE");
    const s = get();
    io.track("deploy_env_check", { status: "done", node_installed: s.nodeDep?.installed === true, korvex_installed: s.korvexDep?.installed === true });
  }

  // ---- step 2: downloads -------------------------------------------------

  async function isLocalArchiveValid(t: number, filePath: string, digest: string | undefined): Promise<boolean> {
    if (!digest) return false;
    let ok = false;
    try {
      const r = await io.call("verify_local_file_hash", { filePath, expectedSha256: digest });
      ok = r?.exists === true && r?.hash_match === true;
    } catch {
      ok = false;
    }
    guard(t);
    return ok;
  }

  /** Brings one archive: a valid local copy, else a download. Rejects as the download does. */
  async function fetchArchive(t: number, url: string, file: string, digest: string | undefined, size: number) {
    set((s) => ({ tally: { ...s.tally, currentFileSize: size } }));
    if (!(await isLocalArchiveValid(t, file, digest))) {
      await io.call("download_to_file", { url, destPath: file, sha256: digest ?? null, step: 2 });
      guard(t);
    }
    set((s) => ({ tally: { ...s.tally, completedBytes: s.tally.completedBytes + size, currentFileSize: 0 } }));
  }

  const needNode = () => get().nodeDep?.meets_requirement !== true;
  const needKorvex = () => get().korvexDep?.installed !== true;
  const platformOf = () => get().platform ?? FALLBACK_PLATFORM;

  async function ensureManifest(t: number): Promise<CdnManifest | null> {
    const existing = get().manifest;
    if (existing) return existing;
    let manifest: CdnManifest | null = null;
    try {
      manifest = parseManifest(await io.call("fetch_cdn_manifest", { url: await io.config.manifestUrl() }));
    } catch {
      manifest = null;
    }
    guard(t);
    set({ manifest });
    return manifest;
  }

  async function fetchKorvexAndDepsFromCdn(t: number, manifest: CdnManifest | null, withStatus: boolean) {
    const p = platformOf();
    const pk = packagesFor(manifest, p);
    const sizes = plannedSizes(pk);
    const names = archiveNames(manifest, p, "cdn");
    const installPath = get().installPath;
    if (!needKorvex()) return;

    if (withStatus) {
      set({ statusKey: "deploy.download_korvex_cdn" });
      io.report("DEPLOY_KORVEX_DL_START");
    }
    const korvexUrl = pk.korvex?.url ? io.config.cdnBase + pk.korvex.url : `${io.config.cdnBase}korvex/${names.korvex}`;
    try {
      await fetchArchive(t, korvexUrl, downloadsPath(installPath, names.korvex), pk.korvex?.sha256, sizes.korvex);
    } catch (e) {
      if (e === ENDED) throw e;
      io.report("DEPLOY_KORVEX_DL_FAIL");
      throw e;
    }
    io.report("DEPLOY_KORVEX_DL_DONE");

    if (pk.deps?.url) {
      if (withStatus) set({ statusKey: "deploy.download_deps_cdn" });
      try {
        await fetchArchive(t, io.config.cdnBase + pk.deps.url, downloadsPath(installPath, names.deps), pk.deps.sha256, sizes.depsCdn);
        io.report("DEPLOY_DEPS_DL_DONE");
        set({ depsObtained: true });
      } catch (e) {
        if (e === ENDED) throw e;
        // npm installs the dependencies instead
        io.report("DEPLOY_DEPS_DL_FAIL");
      }
    }
  }

  async function downloadFromCdn(t: number) {
    set({ statusKey: "deploy.download_fetching_manifest" });
    const manifest = await ensureManifest(t);
    const p = platformOf();
    const pk = packagesFor(manifest, p);
    const sizes = plannedSizes(pk);
    set({ tally: { completedBytes: 0, currentFileSize: 0, totalBytes: planTotal("cdn", sizes, needNode(), needKorvex()) } });
    if (needNode()) {
      const names = archiveNames(manifest, p, "cdn");
      io.report("DEPLOY_NODE_DL_START");
      let url: string;
      if (pk.node?.url) {
        url = io.config.cdnBase + pk.node.url;
        set({ statusKey: "deploy.download_node_cdn" });
      } else {
        url = officialNodeUrl(io.config.nodeDistOrigin, p, versionsOf(manifest).node);
        set({ statusKey: "deploy.download_node_official" });
      }
      try {
        await fetchArchive(t, url, downloadsPath(get().installPath, names.node), pk.node?.sha256, sizes.node);
      } catch (e) {
        if (e === ENDED) throw e;
        io.report("DEPLOY_NODE_DL_FAIL");
        throw e;
      }
      io.report("DEPLOY_NODE_DL_DONE");
    }
    await fetchKorvexAndDepsFromCdn(t, manifest, true);
  }

  async function runDownloadStep(t: number): Promise<"completed" | "failed"> {
    beginStep(2);
    set({ tally: { completedBytes: 0, currentFileSize: 0, totalBytes: 1 }, downloadPercent: 0, speedText: "", depsObtained: false });
    const network = get().network;
    const route = network?.installStrategy ?? "none";
    const stepFailed = (): "failed" => {
      setStep(2, "failed");
      set({ runStatus: "failed" });
      return "failed";
    };
    if (route === "none") {
      set({ networkErrorVisible: true });
      return stepFailed();
    }
    if (route === "cdn") {
      await downloadFromCdn(t);
    } else {
      set({ statusKey: "deploy.download_official_downloading" });
      const manifest = get().manifest;
      const p = platformOf();
      const pk = packagesFor(manifest, p);
      const sizes = plannedSizes(pk);
      set({ tally: { completedBytes: 0, currentFileSize: 0, totalBytes: planTotal("official", sizes, needNode(), needKorvex()) } });
      let fellBack = false;
      if (needNode()) {
        set({ statusKey: "deploy.download_node_official" });
        io.report("DEPLOY_NODE_DL_START");
        const file = downloadsPath(get().installPath, archiveNames(manifest, p, "official").node);
        set((s) => ({ tally: { ...s.tally, currentFileSize: sizes.node } }));
        let ok = await isLocalArchiveValid(t, file, pk.node?.sha256);
        if (!ok) {
          try {
            await io.call("download_to_file", {
              url: officialNodeUrl(io.config.nodeDistOrigin, p, versionsOf(manifest).node),
              destPath: file,
              sha256: null,
              step: 2,
            });
            guard(t);
            ok = true;
          } catch (e) {
            if (e === ENDED) throw e;
            guard(t);
            io.report("DEPLOY_NODE_DL_FAIL");
            if (!network?.cdnReachable) return stepFailed();
            io.report("DEPLOY_ROUTE_FALLBACK_OFFICIAL_TO_CDN_NODE");
            await downloadFromCdn(t);
            fellBack = true;
          }
        }
        if (ok) {
          set((s) => ({ tally: { ...s.tally, completedBytes: s.tally.completedBytes + sizes.node, currentFileSize: 0 } }));
          io.report("DEPLOY_NODE_DL_DONE");
        }
      }
      if (!fellBack && needKorvex()) {
        set({ statusKey: "deploy.download_korvex_official" });
        io.report("DEPLOY_KORVEX_DL_START");
        io.report("DEPLOY_ROUTE_FALLBACK_OFFICIAL_TO_CDN_KORVEX");
        await fetchKorvexAndDepsFromCdn(t, await ensureManifest(t), false);
      }
    }
    guard(t);
    finishStep(2);
    set({ statusKey: "deploy.download_done" });
    return "completed";
  }

  // ---- step 3: installation ----------------------------------------------

  async function runInstallStep(t: number): Promise<boolean> {
    beginStep(3);
    set({ statusKey: "deploy.install_in_progress", extractionPercent: 0 });
    io.report("DEPLOY_INSTALL_START");
    io.track("deploy_install", { stage: "extract", status: "start" });
    const s0 = get();
    const installPath = s0.installPath;
    const names = archiveNames(s0.manifest, platformOf(), "cdn");
    try {
      if (needNode()) {
        set({ statusKey: "deploy.install_node_extracting" });
        const r = await io.call("silent_install_node", {
          archivePath: downloadsPath(installPath, names.node),
          installDir: `${installPath}/tools`,
        });
        guard(t);
        if (r?.success === true && typeof r.path === "string" && r.path !== "") set({ nodeBinaryPath: r.path });
      }
      if (needKorvex()) {
        set({ statusKey: "deploy.install_korvex_extracting", extractionPercent: 0 });
        const startSwitch = await io.call("is_skip_npm_install").then((v) => v === true, () => false);
        guard(t);
        const r = await io.call("silent_install_korvex", {
          archivePath: downloadsPath(installPath, names.korvex),
          installDir: `${installPath}/tools/korvex`,
          nodePath: get().nodeBinaryPath,
          depsArchivePath: downloadsPath(installPath, names.deps),
          skipNpmInstall: skipNpmInstall(get().depsObtained, startSwitch),
        });
        guard(t);
        if (r?.success === true && typeof r.path === "string" && r.path !== "") set({ korvexBin: r.path });
      }
    } catch (e) {
      if (e === ENDED) throw e;
      io.report("DEPLOY_INSTALL_FAIL");
      io.track("deploy_install", { stage: "extract", status: "fail", error: String(e) });
      setStep(3, "failed");
      set({ runStatus: "failed" });
      return false;
    }
    const nodeBinary = get().nodeBinaryPath;
    if (nodeBinary) {
      await io.call("ensure_path_env", { dir: parentDir(nodeBinary) }).catch(() => {});
      guard(t);
    }
    set({ statusKey: "deploy.install_verifying" });
    await io.sleep(500);
    guard(t);
    await io.call("save_install_path", { installPath }).catch(() => {});
    guard(t);
    finishStep(3);
    io.report("DEPLOY_INSTALL_DONE");
    io.track("deploy_install", { stage: "extract", status: "done" });
    return true;
  }

  // ---- step 4: configuration ---------------------------------------------

  async function enterConfigStep(t: number) {
    beginStep(4);
    set({ statusKey: "deploy.config_waiting", configLocked: false, submitting: false, securityVisible: false });
    let port = 18789;
    try {
      const configured = await io.call("get_config_gateway_port");
      if (typeof configured === "number" && configured > 0) port = configured;
    } catch {
      // the default port
    }
    guard(t);
    let check: PortCheck;
    try {
      check = await io.call("check_port_available", { port });
    } catch {
      check = { available: true, suggested_port: port };
    }
    guard(t);
    set({ portCheck: check });
    setGatewayPort(check.suggested_port);
  }

  async function changePort(value: string) {
    const s = get();
    if (s.currentStep !== 4 || s.stepStatus[4] !== "running") return;
    // The field keeps digits only and may be empty while edited; a text
    // that names no port is neither stored nor checked.
    const text = portDigits(value);
    const port = portOf(text);
    set({ portText: text });
    const seq = ++portSeq;
    if (port === null) {
      set({ portCheck: null, portChecking: false });
      return;
    }
    setGatewayPort(port, false);
    const t = token;
    set({ portChecking: true });
    let check: PortCheck;
    try {
      check = await io.call("check_port_available", { port });
    } catch {
      check = { available: true, suggested_port: port };
    }
    // Only the check of the latest value counts.
    if (!alive(t) || seq !== portSeq) return;
    set({ portCheck: check, portChecking: false });
    if (!check.available) setGatewayPort(portAfterCheck(port, check));
  }

  function blurPort() {
    set((s) => (portOf(s.portText) === null ? {} : { portText: String(s.gatewayPort) }));
  }

  const configOpen = () => {
    const s = get();
    return s.runStatus === "running" && s.currentStep === 4 && s.stepStatus[4] === "running" && !s.configLocked;
  };

  function confirmConfig() {
    if (!configOpen() || portOf(get().portText) === null) return;
    set({ configLocked: true });
    if (io.config.showSecurityWarning() && platformOf().os === "windows") {
      set({ securityVisible: true });
      return;
    }
    void runSubmit(token);
  }

  function securityCancel() {
    set({ securityVisible: false, configLocked: false });
  }

  function securityContinue() {
    if (!get().securityVisible) return;
    set({ securityVisible: false });
    void runSubmit(token);
  }

  async function runSubmit(t: number) {
    await runChain(t, async () => {
      io.report("DEPLOY_CONFIG_SUBMIT");
      set({ submitting: true, statusKey: "deploy.config_executing" });
      const s = get();
      const provider = io.config.providers.find((p) => p.id === s.selectedProviderId);
      try {
        await io.call("run_onboard", { ...onboardArgs(provider, s.apiKeyText, s.gatewayPort, s.korvexBin) });
      } catch {
        // the model can be configured later on the dashboard
      }
      guard(t);
      try {
        await io.enableAutostart();
      } catch (e) {
        io.warn(`[deploy] start at login failed: ${String(e)}`);
      }
      guard(t);
      await saveGatewayPort(t);
      finishStep(4);
      set({ submitting: false });
      await runHealthCheck(t);
      await runCompletion(t);
    });
  }

  async function saveGatewayPort(t: number) {
    try {
      await io.call("update_gateway_port", { port: get().gatewayPort });
    } catch (e) {
      io.warn(`[deploy] saving the gateway port failed: ${String(e)}`);
    }
    guard(t);
  }

  function skipConfig() {
    if (!configOpen()) return;
    set({ configLocked: true });
    const t = token;
    void runChain(t, async () => {
      io.report("DEPLOY_CONFIG_SKIP");
      await saveGatewayPort(t);
      finishStep(4);
      await runHealthCheck(t);
      await runCompletion(t);
    });
  }

  // ---- steps 5 and 6 -----------------------------------------------------

  async function runHealthCheck(t: number) {
    beginStep(5);
    set({ statusKey: "deploy.health_checking" });
    io.report("DEPLOY_HEALTH_START");
    io.track("deploy_health_check", { status: "start" });
    const korvexBin = get().korvexBin || null;
    set({ statusKey: "deploy.health_gateway_checking" });
    let result: { running: boolean; port?: number };
    try {
      const first = await io.call("check_gateway_status", { korvexBin });
      guard(t);
      if (first?.running === true) {
        set({ statusKey: "deploy.health_gateway_restarting" });
        await io.call("restart_gateway", { korvexBin }).catch(() => {});
      } else {
        set({ statusKey: "deploy.health_gateway_starting" });
        await io.call("start_gateway", { korvexBin }).catch(() => {});
      }
      guard(t);
      const second = await io.call("check_gateway_status", { korvexBin });
      result = { running: second?.running === true, port: second?.port ?? undefined };
    } catch (e) {
      if (e === ENDED) throw e;
      result = { running: false };
    }
    guard(t);
    set({ gatewayResult: result, statusKey: "deploy.health_checking" });
    await io.call("run_doctor", { korvexBin }).catch(() => {});
    guard(t);
    finishStep(5);
    set({ statusKey: "deploy.health_done" });
    io.report("DEPLOY_HEALTH_PASS");
    io.track("deploy_health_check", { status: "done" });
  }

  async function runCompletion(t: number) {
    beginStep(6);
    set({ statusKey: "deploy.completion_finalizing" });
    await io.sleep(500);
    guard(t);
    finishStep(6);
    set({ runStatus: "success", statusKey: "deploy.completion_success" });
    const s = get();
    const platform = normalizePlatformName(s.platform?.os, typeof navigator === "undefined" ? "" : navigator.platform);
    io.report("DEPLOY_COMPLETE");
    io.track("deploy_complete", { total_duration_ms: io.now() - s.runStartTime, route_used: s.network?.installStrategy ?? "none" });
    io.track("cli_tools", { entry: "deploy_completion", action: "auto_setup", status: "start", platform });
    try {
      await io.call("setup_shell_integration", { enable: true });
      io.report("DEPLOY_SHELL_INTEGRATION_AUTO_DONE");
      io.track("cli_tools", { entry: "deploy_completion", action: "auto_setup", status: "success", platform });
    } catch (e) {
      io.report("SHELL_INTEGRATION_FAIL");
      io.track("cli_tools", { entry: "deploy_completion", action: "auto_setup", status: "fail", platform, error: String(e) });
      io.warn(`[deploy] shell integration failed: ${String(e)}`);
    }
  }

  return {
    open: openPage,
    close: closePage,
    editInstallPath,
    blurInstallPath,
    pickFolder,
    start,
    cancel,
    closeFailure,
    retry,
    closeNetworkDialog,
    retest,
    selectProvider: (id: string) => set({ selectedProviderId: id }),
    setApiKey: (value: string) => set({ apiKeyText: value }),
    toggleShowKey: () => set((s) => ({ showKey: !s.showKey })),
    changePort,
    blurPort,
    confirmConfig,
    skipConfig,
    securityCancel,
    securityContinue,
    /** For tests and the screen: whether a run is active. */
    isRunActive: () => token !== 0 && open,
  };
}
