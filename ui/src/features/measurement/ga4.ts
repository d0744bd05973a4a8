// Delivers the hub's events to the collection service through the back end
// (`send_ga4_event`), 25 per request, and parks the batches that could not
// be sent in the back end's queue file, to be sent again at the next start.

import { sanitiseParams } from "./sanitise";
import type { AnalyticsProvider, Invoke, Params, Session, TrackedEvent, UserProps } from "./types";

export const BATCH_SIZE = 25;
export const FLUSH_INTERVAL_MS = 10_000;
export const MAX_RESTORED_LINES = 5_000;

export type Ga4Value = string | number;
export interface Ga4Event {
  name: string;
  params: Record<string, Ga4Value>;
}

/** The parameters of a GA4 event: the common ones first, then the tracked
 * ones in their own order (booleans as 1/0, absent values left out; a name
 * that is already there replaces the common value in its place). */
export function buildGa4Params(params: Params | undefined, props: UserProps, session: Session): Record<string, Ga4Value> {
  const out: Record<string, Ga4Value> = {
    session_id: session.sessionId,
    engagement_time_msec: 1,
    app_version: props.appVersion,
    os: props.os,
    os_version: props.osVersion,
    edition: props.edition,
    union_id: props.unionId,
    locale: props.locale,
  };
  for (const [k, v] of Object.entries(sanitiseParams(params) ?? {})) {
    if (v === null || v === undefined) continue;
    out[k] = typeof v === "boolean" ? (v ? 1 : 0) : v;
  }
  return out;
}

/** The events of queue-file text worth sending again, oldest first. */
export function parseQueueFile(text: string, max = MAX_RESTORED_LINES): Ga4Event[] {
  const out: Ga4Event[] = [];
  for (const line of text.split("\n")) {
    if (out.length >= max) break;
    if (line === "") continue;
    try {
      const e = JSON.parse(line) as Partial<Ga4Event> | null;
      if (e && typeof e === "object" && typeof e.name === "string" && e.name !== "" && e.params != null) out.push(e as Ga4Event);
    } catch {
      // a damaged line is skipped
    }
  }
  return out;
}

export function queueFileLines(events: Ga4Event[]): string {
  return events.map((e) => JSON.stringify(e)).join("\n") + "\n";
}

export class Ga4Provider implements AnalyticsProvider {
  readonly name = "ga4";
  private queue: Ga4Event[] = [];
  private clientId = "";
  private delivery: Promise<void> | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly invoke: Invoke,
    private readonly config: { measurementId: string; apiSecret: string },
  ) {}

  async init(props: UserProps, session: Session): Promise<void> {
    this.clientId = props.deviceId;
    await this.restoreQueueFile();
    this.enqueue({ name: "session_start", params: { session_id: session.sessionId, engagement_time_msec: 1 } });
    if (this.timer === null) this.timer = setInterval(() => void this.flush(), FLUSH_INTERVAL_MS);
  }

  track(event: TrackedEvent, props: UserProps, session: Session): void {
    this.clientId = props.deviceId;
    this.enqueue({ name: event.name, params: buildGa4Params(event.params, props, session) });
  }

  /** Delivers what is queued; while a delivery runs, waits for that one. */
  flush(): Promise<void> {
    if (this.delivery) return this.delivery;
    if (this.queue.length === 0) return Promise.resolve();
    this.delivery = (async () => {
      try {
        while (this.queue.length > 0) await this.sendBatch(this.queue.splice(0, BATCH_SIZE));
      } finally {
        this.delivery = null;
      }
    })();
    return this.delivery;
  }

  destroy(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  /** Events waiting in memory (for tests). */
  pending(): readonly Ga4Event[] {
    return this.queue;
  }

  private enqueue(event: Ga4Event): void {
    this.queue.push(event);
    if (!this.delivery) void this.flush();
  }

  private async restoreQueueFile(): Promise<void> {
    try {
      const text = await this.invoke("analytics_store_read_pending");
      if (!text) return;
      await this.invoke("analytics_store_clear");
      this.queue.push(...parseQueueFile(text));
    } catch (e) {
      console.warn("[Analytics:GA4] 加载离线缓存失败:", e);
    }
  }

  private async sendBatch(batch: Ga4Event[]): Promise<void> {
    const payload = JSON.stringify({ client_id: this.clientId, events: batch });
    try {
      await this.invoke("send_ga4_event", { measurementId: this.config.measurementId, apiSecret: this.config.apiSecret, payload });
    } catch {
      try {
        await this.invoke("analytics_store_append", { lines: queueFileLines(batch) });
      } catch (e) {
        console.warn(`[Analytics:GA4] 持久化 ${batch.length} 个失败事件时出错:`, e);
      }
    }
  }
}
