// The maker's event reports: numeric event codes queued until the machine
// identifier, the version and the distribution-channel id are known, then
// sent one by one through `send_beaconry`, which signs and posts them.

import type { MeasurementConfig, MeasurementDeps } from "./types";

export { EventCode } from "./codes";


export type ReportKind = "install" | "act" | "event";
export const REPORT_ENDPOINTS: Record<ReportKind, string> = { install: "clientinstall", act: "clientact", event: "clientevent" };

export const REPORT_FLUSH_INTERVAL_MS = 5_000;
export const FALLBACK_VERSION = "1.0.0.0";

interface QueueItem {
  type: ReportKind;
  m: number;
  timestamp: number;
  retries: number;
}

/** The version in four dot-separated parts: "1.3.6" -> "1.3.6.0". */
export function padVersion(version: string): string {
  const parts = version.split(".");
  while (parts.length < 4) parts.push("0");
  return parts.slice(0, 4).join(".");
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class EventReporter {
  private queue: QueueItem[] = [];
  private nivid = "";
  private version = "";
  private unionId: number;
  private initialized = false;
  private initPromise: Promise<void> | null = null;
  private flushing = false;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly deps: MeasurementDeps,
    private readonly config: MeasurementConfig,
  ) {
    this.unionId = config.defaultUnionId;
  }

  init(): Promise<void> {
    if (this.initialized) return Promise.resolve();
    if (!this.initPromise) this.initPromise = this.doInit();
    return this.initPromise;
  }

  private async doInit(): Promise<void> {
    const { invoke } = this.deps;
    this.nivid = await invoke("generate_nivid").catch(() => "");
    this.version = await this.deps.getVersion().catch(() => FALLBACK_VERSION);
    this.unionId = await invoke("get_union_id_cmd").catch(() => this.config.defaultUnionId);
    this.initialized = true;
    this.initPromise = null;
    if (this.timer === null)
      this.timer = setInterval(() => {
        if (this.queue.length > 0) void this.flush();
      }, REPORT_FLUSH_INTERVAL_MS);
    if (this.queue.length > 0) void this.flush();
  }

  report(code: number): void {
    this.enqueue("event", code);
  }

  reportOnline(count = 1): void {
    this.enqueue("act", count);
  }

  private enqueue(type: ReportKind, m: number): void {
    this.queue.push({ type, m, timestamp: this.deps.now(), retries: 0 });
    if (!this.initialized && !this.initPromise) void this.init();
    void this.flush();
  }

  private canFlush(): boolean {
    return this.initialized && this.nivid !== "" && this.version !== "" && this.unionId >= 1 && this.unionId <= 65535;
  }

  private async send(item: QueueItem): Promise<boolean> {
    const endpoint = REPORT_ENDPOINTS[item.type];
    try {
      const answer = await this.deps.invoke("send_beaconry", {
        endpoint,
        v: padVersion(this.version),
        a: this.config.appId,
        u: this.unionId,
        p: this.nivid,
        m: item.m,
      });
      return answer === 1;
    } catch (e) {
      console.warn(`[EventReporter] ${endpoint} m=${item.m} 请求失败:`, e);
      return false;
    }
  }

  /** One delivery pass: a refused report is tried once more on the next pass. */
  async flush(): Promise<void> {
    if (this.flushing || this.queue.length === 0 || !this.canFlush()) return;
    this.flushing = true;
    try {
      while (this.queue.length > 0) {
        const item = this.queue[0];
        const accepted = await this.send(item);
        if (accepted || item.retries >= 1) this.queue.shift();
        else {
          item.retries += 1;
          break;
        }
      }
    } finally {
      this.flushing = false;
    }
  }

  /** The last delivery at exit: every queued report once, in order. */
  async flushAll(): Promise<void> {
    if (!this.initialized) await this.init();
    while (this.flushing) await sleep(50);
    if (this.queue.length === 0 || !this.canFlush()) return;
    const items = this.queue.splice(0, this.queue.length);
    for (const item of items) await this.send(item);
  }

  destroy(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  /** Reports waiting (for tests). */
  pending(): ReadonlyArray<{ type: ReportKind; m: number; retries: number }> {
    return this.queue;
  }
}
