import { afterEach, describe, expect, it, vi } from "vitest";
import { emit, getPageSettings, invoke, listen } from "./bridge";

type Posted = { call: string; args: Record<string, unknown> };

function installHandler(answer: (m: Posted) => unknown) {
  const posted: Posted[] = [];
  window.webkit = {
    messageHandlers: {
      halvane: {
        postMessage: (m: { call: string; args: string }) => {
          // One envelope: the arguments as JSON text, members in their order.
          expect(Object.keys(m)).toEqual(["call", "args"]);
          expect(typeof m.args).toBe("string");
          const sent = { call: m.call, args: JSON.parse(m.args) as Record<string, unknown> };
          posted.push(sent);
          return Promise.resolve(answer(sent)) as never;
        },
      },
    },
  };
  return posted;
}

afterEach(() => {
  delete window.webkit;
  delete window.__halvanePageSettings;
});

describe("bridge", () => {
  it("sends one envelope and resolves with the value", async () => {
    const posted = installHandler(() => ({ ok: true, value: "hi" }));
    await expect(invoke("greet", { name: "x" })).resolves.toBe("hi");
    expect(posted).toEqual([{ call: "greet", args: { name: "x" } }]);
    await invoke("set_app_setting", { value: true, key: "close_to_tray" });
    expect(Object.keys(posted[1].args)).toEqual(["value", "key"]);
  });

  it("reads a reply sent as JSON text with its members in order", async () => {
    installHandler(() => JSON.stringify({ ok: true, value: { os: "linux", arch: "x64" } }));
    const value = await invoke<Record<string, string>>("detect_platform");
    expect(Object.keys(value)).toEqual(["os", "arch"]);
    installHandler(() => JSON.stringify({ ok: false, error: "no" }));
    await expect(invoke("detect_platform")).rejects.toBe("no");
  });

  it("rejects arguments it cannot send instead of leaving the call unanswered", async () => {
    // What the engine cannot copy never gets an answer: nothing of it may be posted.
    const posted = installHandler(() => new Promise(() => {}));
    let deep: Record<string, unknown> = {};
    const top = deep;
    for (let i = 0; i < 100_000; i++) {
      const next = {};
      deep.a = next;
      deep = next;
    }
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const cases: Record<string, unknown>[] = [
      { callback: () => 1 },
      { list: [1, () => 2] },
      { nested: { s: Symbol("s") } },
      { big: 10n },
      { n: Number.NaN },
      { cyclic },
      { top },
    ];
    for (const args of cases) {
      const err = await invoke("save_it", args).catch((e: unknown) => e);
      expect(typeof err === "string" && err.startsWith("the arguments of save_it cannot be sent: ")).toBe(true);
    }
    expect(posted).toEqual([]);
    // The same object twice is plain data.
    installHandler(() => ({ ok: true, value: 1 }));
    const shared = { a: 1 };
    await expect(invoke("save_it", { x: shared, y: [shared, shared] })).resolves.toBe(1);
  });

  it("rejects with the plain error text", async () => {
    installHandler(() => ({ ok: false, error: "Command nope not found" }));
    const err = await invoke("nope").catch((e: unknown) => e);
    expect(err).toBe("Command nope not found");
  });

  it("takes the page settings handed over by the shell, asks for them otherwise", async () => {
    const posted = installHandler(() => ({ ok: true, value: { SUPPORT_EMAIL: "asked@maker.test" } }));
    window.__halvanePageSettings = { SUPPORT_EMAIL: "given@maker.test", MAKER_WEBSITE_URL: null };
    await expect(getPageSettings()).resolves.toEqual({ SUPPORT_EMAIL: "given@maker.test", MAKER_WEBSITE_URL: null });
    expect(posted).toEqual([]);
    for (const odd of [undefined, null, "text", ["x"]]) {
      window.__halvanePageSettings = odd as never;
      await expect(getPageSettings()).resolves.toEqual({ SUPPORT_EMAIL: "asked@maker.test" });
    }
    expect(posted.map((p) => p.call)).toEqual(Array(4).fill("app.page_settings"));
  });

  it("rejects without a handler", async () => {
    await expect(invoke("greet")).rejects.toBe("bridge unavailable");
  });

  it("delivers events to every listener until unlisten, registering once per name", async () => {
    const posted = installHandler(() => ({ ok: true, value: null }));
    const a = vi.fn();
    const b = vi.fn();
    const offA = await listen("deploy:log", a);
    const offB = await listen("deploy:log", b);
    window.__halvaneDeliver!("deploy:log", { line: "x" });
    await offA();
    window.__halvaneDeliver!("deploy:log", { line: "y" });
    await offB();
    window.__halvaneDeliver!("deploy:log", { line: "z" });
    expect(a.mock.calls).toEqual([[{ line: "x" }]]);
    expect(b.mock.calls).toEqual([[{ line: "x" }], [{ line: "y" }]]);
    expect(posted.map((p) => p.call)).toEqual(["event.listen", "event.unlisten"]);
    await emit("popup-shown", { id: 1 });
    expect(posted.at(-1)).toEqual({ call: "event.emit", args: { event: "popup-shown", payload: { id: 1 } } });
  });
});
