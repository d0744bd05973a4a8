// Step 1: the machine and the routes. Every check has a fall-back, so the
// step always ends; what it found (platform, dependencies, manifest, the
// faster reachable route) is what the later steps go by.

import type { ArgsOf } from "@/api";
import { formatSize, formatSpeed, GIB, MIN_FREE_DISK_BYTES, type Text } from "../model";
import { cdnProbeUrl, chooseInstallStrategy, FALLBACK_PLATFORM, manifestSummary, officialNodeUrl, parseManifest, type CdnManifest, type Platform } from "../packages";
import type { DependencyResult, EnvItem } from "../store";
import { ENDED, key, text, type FlowContext } from "./context";

export function initialEnvItems(): EnvItem[] {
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

export async function runEnvironmentCheck(ctx: FlowContext, t: number) {
  const { io, get, set, guard, setItem, finishStep } = ctx;
  ctx.beginStep(1);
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
