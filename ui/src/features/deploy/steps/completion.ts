// Step 6: the completion. Ends the run as a success, reports its duration
// and route, and sets up the shell integration (its failure is reported, the
// run stays a success).

import { normalizePlatformName } from "../model";
import type { FlowContext } from "./context";

export async function runCompletion(ctx: FlowContext, t: number) {
  const { io, get, set, guard, beginStep, finishStep } = ctx;
  beginStep(6);
  set({ statusKey: "deploy.completion_finalizing" });
  await io.sleep(500);
  guard(t);
  finishStep(6);
  set({ runStatus: "success", statusKey: "deploy.completion_success" });
  const s = get();
  const platform = normalizePlatformName(s.platform?.os, typeof navigator === "undefined" ? "" : navigator.platform);
  io.report("DEPLOY_COMPLETE");
  io.track("deploy_complete", { total_duration_ms: io.now() - s.runStartTime, route_used: s.network?.installStrategy ?? "none" });
  io.track("cli_tools", { entry: "deploy_completion", action: "auto_setup", status: "start", platform });
  try {
    await io.call("setup_shell_integration", { enable: true });
    io.report("DEPLOY_SHELL_INTEGRATION_AUTO_DONE");
    io.track("cli_tools", { entry: "deploy_completion", action: "auto_setup", status: "success", platform });
  } catch (e) {
    io.report("SHELL_INTEGRATION_FAIL");
    io.track("cli_tools", { entry: "deploy_completion", action: "auto_setup", status: "fail", platform, error: String(e) });
    io.warn(`[deploy] shell integration failed: ${String(e)}`);
  }
}
