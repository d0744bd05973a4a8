// A scripted back end for the measurement tests: an answer per command
// (a value, a function of the arguments, or a never-settling promise) and a
// log of every call.

import type { MeasurementConfig, MeasurementDeps } from "./types";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBackend {
  deps: MeasurementDeps;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  answer(command: string, answer: Answer): void;
  /** Makes the command reject with the text. */
  reject(command: string, error: string): void;
  /** Makes the command never answer. */
  hang(command: string): void;
  callsOf(command: string): Array<Record<string, unknown>>;
  storage: Map<string, string>;
}

export const TEST_CONFIG: MeasurementConfig = {
  ga4: { measurementId: "G-TEST000001", apiSecret: "test-secret-aaaaaaaaaa" },
  appId: 18,
  defaultUnionId: 1111,
  edition: "intl",
  defaultLanguage: "en",
};

export const DEVICE_ID = "0123456789ABCDEF0123456789ABCDEF";

export function fakeBackend(): FakeBackend {
  const answers = new Map<string, { kind: "value" | "reject" | "hang"; value: unknown }>();
  const calls: FakeBackend["calls"] = [];
  const storage = new Map<string, string>();
  const set = (c: string, kind: "value" | "reject" | "hang", value?: unknown) => answers.set(c, { kind, value });
  set("get_cached_nivid", "value", DEVICE_ID);
  set("generate_nivid", "value", DEVICE_ID);
  set("get_union_id_cmd", "value", 1111);
  set("detect_platform", "value", { os: "linux", arch: "x64", os_version: "Debian 12" });
  set("send_ga4_event", "value", 204);
  set("send_beaconry", "value", 1);
  set("analytics_store_read_pending", "value", "");
  set("analytics_store_clear", "value", null);
  set("analytics_store_append", "value", null);
  set("app.version", "value", "1.3.6");

  const call = async (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    calls.push({ command, args });
    const a = answers.get(command);
    if (!a) throw `no answer for ${command}`;
    if (a.kind === "hang") return new Promise(() => {});
    const v = typeof a.value === "function" ? (a.value as (x: Record<string, unknown>) => unknown)(args) : a.value;
    if (a.kind === "reject") throw v;
    return v;
  };
  return {
    deps: {
      invoke: call as unknown as MeasurementDeps["invoke"],
      getVersion: () => call("app.version") as Promise<string>,
      storage: () => ({
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => void storage.set(k, v),
      }),
      now: () => Date.now(),
    },
    calls,
    answer: (c, v) => set(c, "value", v),
    reject: (c, e) => set(c, "reject", e),
    hang: (c) => set(c, "hang"),
    callsOf: (c) => calls.filter((x) => x.command === c).map((x) => x.args),
    storage,
  };
}

/** Lets every pending promise chain run (fake timers do not advance). */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
