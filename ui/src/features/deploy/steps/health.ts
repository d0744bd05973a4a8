// Step 5: the health check. Starts the gateway (or restarts one that is
// already running), reads its state once more and runs the doctor; a gateway
// that stays down is shown, not a failure of the run.

import { ENDED, type FlowContext } from "./context";

export async function runHealthCheck(ctx: FlowContext, t: number) {
  const { io, get, set, guard, beginStep, finishStep } = ctx;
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
