// A scripted stand-in for the native shell, for vitest. It sits where the
// shell's message handler sits, so everything above the transport (bridge.ts,
// the command wrapper, listen/emit) runs as in the real window.
//
//   const fake = installFakeBridge();        // in beforeEach; fake.uninstall() in afterEach
//   fake.answer("get_app_version", "1.3.6");
//   fake.answer("is_korvex_deployed", () => deployed);   // computed per call
//   fake.reject("get_app_settings", "disk on fire");
//   fake.delay("check_gateway_status", 3000);            // answer after 3 s (fake timers too)
//   fake.emit("deploy:log", { line: "x" });              // to the page's listeners
//   fake.calls / fake.callsOf("start_gateway")           // what the page asked, in order
//
// A program command with no script rejects with "Command <name> not found",
// as the real dispatcher does. Framework operations ("window.hide",
// "shell.open", ...) answer null unless scripted; "app.version" answers
// the build's version (BUILD_VERSION). Event subscriptions are handled by the fake itself.

import { BUILD_VERSION } from "@/config/settings";

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

type ScriptFn = (args: Record<string, unknown>, call: FakeCall) => unknown;
type Answer = unknown;

interface Script {
  kind: "answer" | "reject";
  value: Answer;
  delayMs: number;
  once: boolean;
}

export interface FakeBridge {
  /** Answers every call of `name` with the value (or the function's result; a thrown text rejects). */
  answer(name: string, fn: ScriptFn): FakeBridge;
  answer(name: string, value: Answer): FakeBridge;
  /** Answers only the next call of `name`; later calls fall back to the standing script. */
  answerOnce(name: string, fn: ScriptFn): FakeBridge;
  answerOnce(name: string, value: Answer): FakeBridge;
  /** Rejects every call of `name` with the text. */
  reject(name: string, error: string): FakeBridge;
  rejectOnce(name: string, error: string): FakeBridge;
  /** Delays the answers of `name` (its current and later scripts) by ms. */
  delay(name: string, ms: number): FakeBridge;
  /** Delivers an event to the page's listeners of that name. */
  emit(event: string, payload?: unknown): void;
  /** Event names the page currently listens to. */
  listening(): string[];
  readonly calls: FakeCall[];
  callsOf(name: string): Record<string, unknown>[];
  /** Program commands only (no framework operations or event plumbing). */
  commandNames(): string[];
  clearCalls(): void;
  uninstall(): void;
}

const FRAMEWORK_DEFAULTS: Record<string, unknown> = {
  "app.version": BUILD_VERSION,
  "app.name": "Halvane",
  "window.is_maximized": false,
  "window.is_visible": true,
};

export function installFakeBridge(): FakeBridge {
  const standing = new Map<string, Script>();
  const onceQueue = new Map<string, Script[]>();
  const delays = new Map<string, number>();
  const calls: FakeCall[] = [];
  const listened = new Set<string>();

  const take = (name: string): Script | undefined => {
    const q = onceQueue.get(name);
    if (q && q.length > 0) return q.shift();
    return standing.get(name);
  };

  async function answerCall(call: FakeCall): Promise<{ ok: true; value: unknown } | { ok: false; error: string }> {
    const { name, args } = call;
    if (name === "event.listen") {
      listened.add(String(args.event));
      return { ok: true, value: null };
    }
    if (name === "event.unlisten") {
      listened.delete(String(args.event));
      return { ok: true, value: null };
    }
    const script = take(name);
    const wait = script?.delayMs ?? delays.get(name) ?? 0;
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    if (!script) {
      if (name.includes(".")) return { ok: true, value: name in FRAMEWORK_DEFAULTS ? FRAMEWORK_DEFAULTS[name] : null };
      return { ok: false, error: `Command ${name} not found` };
    }
    if (script.kind === "reject") return { ok: false, error: String(script.value) };
    try {
      const v = typeof script.value === "function" ? await (script.value as ScriptFn)(args, call) : script.value;
      return { ok: true, value: v === undefined ? null : v };
    } catch (e) {
      return { ok: false, error: typeof e === "string" ? e : e instanceof Error ? e.message : String(e) };
    }
  }

  const previous = window.webkit;
  window.webkit = {
    messageHandlers: {
      halvane: {
        postMessage(message: { call: string; args: string }) {
          const call = { name: message.call, args: (JSON.parse(message.args) as Record<string, unknown> | null) ?? {} };
          calls.push(call);
          return answerCall(call) as never;
        },
      },
    },
  };

  const script = (kind: Script["kind"], name: string, value: Answer, once: boolean): Script => ({
    kind,
    value,
    once,
    delayMs: delays.get(name) ?? 0,
  });

  const fake: FakeBridge = {
    answer(name: string, value: Answer) {
      standing.set(name, script("answer", name, value, false));
      return fake;
    },
    answerOnce(name: string, value: Answer) {
      onceQueue.set(name, [...(onceQueue.get(name) ?? []), script("answer", name, value, true)]);
      return fake;
    },
    reject(name, error) {
      standing.set(name, script("reject", name, error, false));
      return fake;
    },
    rejectOnce(name, error) {
      onceQueue.set(name, [...(onceQueue.get(name) ?? []), script("reject", name, error, true)]);
      return fake;
    },
    delay(name, ms) {
      delays.set(name, ms);
      const s = standing.get(name);
      if (s) s.delayMs = ms;
      for (const q of onceQueue.get(name) ?? []) q.delayMs = ms;
      return fake;
    },
    emit(event, payload) {
      window.__halvaneDeliver?.(event, payload ?? null);
    },
    listening: () => [...listened],
    calls,
    callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    commandNames: () => calls.filter((c) => !c.name.includes(".")).map((c) => c.name),
    clearCalls() {
      calls.length = 0;
    },
    uninstall() {
      if (previous === undefined) delete window.webkit;
      else window.webkit = previous;
    },
  };
  return fake;
}
