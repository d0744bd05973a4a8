// A scripted stand-in for the page around the wizard's flow, for tests: each
// command answers from a handler (a value, a rejection, or a promise the test
// resolves later); every call, report, analytics event and navigation is logged.

import { deployProviders } from "./config";
import type { DeployIO, Unlisten } from "./io";
import { GIB } from "./model";
import { createFlowContext } from "./steps/context";
import { createDeployStore, type DeployState } from "./store";

export type Handler = (args: Record<string, unknown>) => unknown;

export const CDN = "http://127.0.0.1:1/cdn/";
export const NODE_ORIGIN = "http://127.0.0.1:2";
export const MANIFEST_URL = "http://127.0.0.1:1/manifest.json";

export const MANIFEST = {
  node: { version: "22.12.0", packages: { "linux-x64": { url: "node/node-v22.12.0-linux-x64.tar.gz", size: 40, sha256: "aa" } } },
  korvex: { version: "2026.4.0", packages: { unix: { url: "korvex/korvex-2026.4.0.tgz", size: 10, sha256: "bb" } } },
  korvex_deps: { packages: { "linux-x64": { url: "korvex/deps-linux-x64.tar.gz", size: 50, sha256: "cc" } } },
};

/** A bare Linux machine with both routes up; the CDN is the faster one. */
export function bareMachine(): Record<string, Handler> {
  return {
    "event.listen": () => null,
    get_disk_info: () => JSON.stringify([{ free_bytes: 100 * GIB, mount_point: "/", total_bytes: 200 * GIB }]),
    get_home_dir: () => "/home/u",
    detect_platform: () => ({ os: "linux", arch: "x64", os_version: "6.1" }),
    is_korvex_deployed: () => false,
    get_system_resources: () => ({ memory_total_bytes: 16 * GIB }),
    check_dependency: (a) =>
      a.name === "node"
        ? { installed: true, version: "v20.1.0", meets_requirement: false, system_available: true }
        : { installed: false, version: null, meets_requirement: false },
    fetch_cdn_manifest: () => JSON.stringify(MANIFEST),
    test_network_speed: (a) => (String(a.url).startsWith(CDN) ? { reachable: true, speed_kbps: 4096 } : { reachable: true, speed_kbps: 300 }),
    verify_local_file_hash: () => ({ exists: false, hash_match: false, local_hash: null }),
    download_to_file: (a) => ({ success: true, path: a.destPath, verified: true }),
    silent_install_node: () => ({ success: true, path: "/home/u/vnqkorvex/tools/node-v22.12.0-linux-x64/bin/node", error: null }),
    is_skip_npm_install: () => false,
    silent_install_korvex: () => ({ success: true, path: "/home/u/vnqkorvex/tools/korvex/package/korvex.mjs", error: null }),
    ensure_path_env: () => true,
    save_install_path: () => null,
    get_config_gateway_port: () => 18789,
    check_port_available: (a) => ({ available: true, suggested_port: a.port }),
    run_onboard: () => true,
    update_gateway_port: () => null,
    check_gateway_status: (() => {
      let n = 0;
      return () => ({ running: n++ > 0, port: 18789, pid: null });
    })(),
    start_gateway: () => true,
    restart_gateway: () => true,
    run_doctor: () => [],
    setup_shell_integration: () => null,
    cleanup_korvex: () => ({ success: true, total_cleaned: 3, error: null }),
  };
}

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakePage {
  io: DeployIO;
  handlers: Record<string, Handler>;
  calls: { cmd: string; args: Record<string, unknown> }[];
  reports: string[];
  tracks: [string, Record<string, unknown>][];
  navigated: string[];
  warnings: string[];
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
  listening(): string[];
}

export function fakePage(overrides: Record<string, Handler> = {}, options: { securityWarning?: boolean } = {}): FakePage {
  const handlers = { ...bareMachine(), ...overrides };
  const calls: FakePage["calls"] = [];
  const reports: string[] = [];
  const tracks: FakePage["tracks"] = [];
  const navigated: string[] = [];
  const warnings: string[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const io: DeployIO = {
    async call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return (await h(args)) as T;
    },
    async listen<T>(event: string, fn: (p: T) => void): Promise<Unlisten> {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event)!;
      const f = fn as (p: unknown) => void;
      set.add(f);
      return () => {
        set.delete(f);
      };
    },
    pickFolder: async () => (handlers["dialog.open"] ? ((await handlers["dialog.open"]({})) as string | null) : null),
    async enableAutostart() {
      calls.push({ cmd: "autostart.enable", args: {} });
      const h = handlers["autostart.enable"];
      return h ? h({}) : null;
    },
    navigate: (to) => navigated.push(to),
    report: (code) => reports.push(code),
    track: (name, params) => tracks.push([name, params]),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    now: () => Date.now(),
    translate: (k) => k,
    warn: (m) => warnings.push(m),
    config: {
      cdnBase: CDN,
      nodeDistOrigin: NODE_ORIGIN,
      manifestUrl: async () => MANIFEST_URL,
      defaultInstallPath: async () => "/home/u/vnqkorvex",
      showSecurityWarning: () => options.securityWarning === true,
      providers: deployProviders({
        openai: "https://openai.test",
        gemini: "https://gemini.test",
        deepseek: "https://deepseek.test",
        anthropic: "https://anthropic.test",
        azureFoundry: "https://foundry.test",
      }),
    },
  };
  return {
    io,
    handlers,
    calls,
    reports,
    tracks,
    navigated,
    warnings,
    emit(event, payload) {
      for (const fn of listeners.get(event) ?? []) fn(payload);
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    listening: () => [...listeners.entries()].filter(([, s]) => s.size > 0).map(([e]) => e),
  };
}

/**
 * One wizard step on its own: a store seeded with `state`, the page open and
 * a run under way (its token is `t`), as the flow has it when the step begins.
 */
export function stepContext(overrides: Record<string, Handler> = {}, state: Partial<DeployState> = {}, options: { securityWarning?: boolean } = {}) {
  const page = fakePage(overrides, options);
  const store = createDeployStore();
  store.setState({ runStatus: "running", progressVisible: true, ...state });
  const ctx = createFlowContext(store, page.io);
  ctx.setOpen(true);
  const t = ctx.newToken();
  return { page, store, ctx, t, state: () => store.getState() };
}
