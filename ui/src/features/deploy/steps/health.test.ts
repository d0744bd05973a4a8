import { describe, expect, it } from "vitest";
import { stepContext, type Handler } from "../testing";
import { runHealthCheck } from "./health";

describe("step 5", () => {
  it.each([
    ["starts a stopped gateway", [false, true], {}, "start_gateway", { running: true, port: 18789 }],
    ["restarts a running one", [true, true], {}, "restart_gateway", { running: true, port: 18789 }],
    ["shows a gateway that stays down", [false, false], {}, "start_gateway", { running: false, port: 18789 }],
    ["shows a gateway whose state cannot be read as down", [], { check_gateway_status: () => Promise.reject("x") }, null, { running: false }],
  ] as [string, boolean[], Record<string, Handler>, string | null, object][])("%s and finishes the step", async (_, running, overrides, action, result) => {
    const answers = [...running];
    const w = stepContext({ check_gateway_status: () => ({ running: answers.shift(), port: 18789, pid: null }), ...overrides }, { korvexBin: "/k" });
    await runHealthCheck(w.ctx, w.t);
    expect(w.page.calls.filter((c) => c.cmd === "start_gateway" || c.cmd === "restart_gateway").map((c) => [c.cmd, c.args])).toEqual(
      action ? [[action, { korvexBin: "/k" }]] : [],
    );
    expect(w.state().gatewayResult).toEqual(result);
    expect(w.page.callsOf("run_doctor")).toEqual([{ korvexBin: "/k" }]);
    expect(w.state().stepStatus[5]).toBe("success");
  });
});
