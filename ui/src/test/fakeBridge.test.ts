import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appWindow, listen } from "@/bridge";
import { invoke as call } from "@/bridge";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe("fake bridge", () => {
  it("answers scripted commands, rejects unscripted ones as the dispatcher does, and logs every call", async () => {
    fake.answer("get_app_version", "1.3.6").answer("check_port_available", (a) => ({ available: a.port !== 80 }));
    await expect(call("get_app_version")).resolves.toBe("1.3.6");
    await expect(call("check_port_available", { port: 80 })).resolves.toEqual({ available: false });
    await expect(call("nope")).rejects.toBe("Command nope not found");
    await expect(appWindow.hide()).resolves.toBeNull();
    expect(fake.commandNames()).toEqual(["get_app_version", "check_port_available", "nope"]);
    expect(fake.callsOf("window.hide")).toEqual([{}]);
  });

  it("rejects with plain texts, once-scripts take precedence, and a throwing script rejects", async () => {
    fake.reject("start_gateway", "Gateway start failed").answerOnce("start_gateway", true);
    fake.answer("bad", () => {
      throw "broken";
    });
    await expect(call("start_gateway")).resolves.toBe(true);
    await expect(call("start_gateway")).rejects.toBe("Gateway start failed");
    await expect(call("bad")).rejects.toBe("broken");
  });

  it("delays answers on fake timers and delivers events to listeners until they unlisten", async () => {
    vi.useFakeTimers();
    fake.answer("check_gateway_status", { running: true }).delay("check_gateway_status", 3000);
    let answered = false;
    void call("check_gateway_status").then(() => (answered = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(answered).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(answered).toBe(true);

    const seen: unknown[] = [];
    const off = await listen("deploy:log", (p) => seen.push(p));
    expect(fake.listening()).toEqual(["deploy:log"]);
    fake.emit("deploy:log", { line: "a" });
    await off();
    fake.emit("deploy:log", { line: "b" });
    expect(seen).toEqual([{ line: "a" }]);
    expect(fake.listening()).toEqual([]);
  });
});
