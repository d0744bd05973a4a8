// The deploy wizard's flow: one controller per visit of the page. A run is one
// chain of awaited commands under a run token; cancelling or leaving the page
// ends the token, and every answer that arrives afterwards is dropped. Each
// wizard step is a module of its own under steps/; this file opens and leaves
// the page and strings the steps together.

import type { PayloadOf } from "@/api";
import type { DeployLogEvent } from "../../i18n";
import type { DeployIO, Unlisten } from "./io";
import { appendLogLine, applyProgress, diskGateError, normalizeInstallPath, type ProgressEvent } from "./model";
import { allSteps, initialDeployState, type DeployStore } from "./store";
import { runCompletion } from "./steps/completion";
import { createConfigStep } from "./steps/config";
import { createFlowContext, key } from "./steps/context";
import { createDownloadStep } from "./steps/download";
import { runEnvironmentCheck } from "./steps/environment";
import { runHealthCheck } from "./steps/health";
import { runInstallStep } from "./steps/install";
import { fillInstallPath, installPathForm } from "./steps/installPath";

export type { DeployIO, Unlisten } from "./io";

export type DeployController = ReturnType<typeof createDeployController>;

export function createDeployController(store: DeployStore, io: DeployIO) {
  const ctx = createFlowContext(store, io);
  const { get, set, guard, failRun, runChain } = ctx;
  const download = createDownloadStep(ctx);
  const configStep = createConfigStep(ctx, async (t) => {
    await runHealthCheck(ctx, t);
    await runCompletion(ctx, t);
  });
  const pathForm = installPathForm(ctx);
  let unlisteners: Unlisten[] = [];

  // ---- events ----------------------------------------------------------

  const onLog = (payload: PayloadOf<"deploy:log">) => {
    if (!payload || typeof payload.line !== "string") return;
    set((s) => ({ deployLogLines: appendLogLine(s.deployLogLines, payload as DeployLogEvent) }));
  };

  const onProgress = (ev: ProgressEvent) => {
    const s = get();
    if (s.runStatus !== "running" || !ev || typeof ev.step !== "number") return;
    set(applyProgress(s, ev, s.tally));
  };

  // ---- opening and leaving -----------------------------------------------

  async function openPage() {
    ctx.setOpen(true);
    set(initialDeployState());
    const subscribe = async <E extends "deploy:log" | "deploy:progress" | "deploy:error">(event: E, fn: (p: PayloadOf<E>) => void) => {
      try {
        const un = await io.listen(event, fn);
        if (ctx.isOpen()) unlisteners.push(un);
        else void un();
      } catch (e) {
        io.warn(`[deploy] cannot listen to ${event}: ${String(e)}`);
      }
    };
    await subscribe("deploy:log", onLog);
    await subscribe("deploy:progress", onProgress);
    // A failed onboarding reaches the flow as the rejection of run_onboard.
    await subscribe("deploy:error", () => {});
    if (ctx.isOpen()) await fillInstallPath(ctx);
  }

  function closePage() {
    ctx.setOpen(false);
    const list = unlisteners;
    unlisteners = [];
    for (const un of list) {
      try {
        void Promise.resolve(un()).catch(() => {});
      } catch {
        // the bridge may be gone already
      }
    }
  }

  // ---- a run -------------------------------------------------------------

  function start() {
    const s = get();
    if (s.runStatus !== "idle") return;
    const trimmed = s.installPath.trim();
    if (trimmed === "") return;
    // Clean-up removes install folders by their leaf name: every run installs into one.
    ctx.setInstallPath(normalizeInstallPath(trimmed));
    const gate = diskGateError(get().diskInfo.free);
    if (gate) {
      set({ diskError: gate });
      return;
    }
    set({ diskError: null });
    const t = ctx.newToken();
    io.report("START_DEPLOY");
    io.track("deploy_start", { is_redeploy: false });
    set({ runStartTime: io.now(), progressVisible: true, runStatus: "running", deployLogLines: [], networkErrorVisible: false });
    void runChain(t, async () => {
      if (await io.call("is_korvex_deployed")) {
        guard(t);
        set({ cleanupVisible: true, cleanupMessage: key("deploy.flow_detecting_old") });
        set({ cleanupMessage: key("deploy.flow_uninstalling_old") });
        const result = await io.call("cleanup_korvex");
        guard(t);
        set({
          cleanupMessage:
            result?.success === true
              ? key("deploy.flow_cleanup_done", { count: result.total_cleaned ?? 0 })
              : key("deploy.flow_cleanup_partial_fail"),
        });
        await io.sleep(2000);
        guard(t);
        set({ cleanupVisible: false });
      }
      guard(t);
      await runEnvironmentCheck(ctx, t);
      await io.sleep(5000);
      guard(t);
      await afterEnvironmentCheck(t);
    });
  }

  async function afterEnvironmentCheck(t: number) {
    const downloaded = await download.run(t);
    if (downloaded !== "completed") return;
    if (!(await runInstallStep(ctx, t))) return;
    await configStep.enter(t);
  }

  function cancel() {
    const s = get();
    if (s.runStatus !== "running" || !(s.cleanupVisible || s.currentStep <= 2)) return;
    io.report("DEPLOY_CANCEL");
    io.track("deploy_cancel", { at_stage: `step_${s.currentStep}`, reason: "user_cancel" });
    ctx.endRun();
    failRun();
    io.navigate("/");
  }

  function closeFailure() {
    if (get().runStatus === "failed") set({ runStatus: "idle" });
  }

  function retry() {
    if (get().runStatus !== "failed") return;
    set({ runStatus: "idle", stepStatus: allSteps("pending"), overallPercent: 0, progressVisible: false, currentStep: 1, networkErrorVisible: false });
  }

  function closeNetworkDialog() {
    set({ networkErrorVisible: false });
  }

  function retest() {
    if (!get().networkErrorVisible) return;
    const t = ctx.newToken();
    set((s) => ({
      networkErrorVisible: false,
      runStatus: "running",
      stepStatus: { ...s.stepStatus, 1: "pending", 2: "pending" },
      overallPercent: 0,
    }));
    void runChain(t, async () => {
      await runEnvironmentCheck(ctx, t);
      guard(t);
      await afterEnvironmentCheck(t);
    });
  }

  return {
    open: openPage,
    close: closePage,
    ...pathForm,
    start,
    cancel,
    closeFailure,
    retry,
    closeNetworkDialog,
    retest,
    selectProvider: configStep.selectProvider,
    setApiKey: configStep.setApiKey,
    toggleShowKey: configStep.toggleShowKey,
    changePort: configStep.changePort,
    blurPort: configStep.blurPort,
    confirmConfig: configStep.confirmConfig,
    skipConfig: configStep.skipConfig,
    securityCancel: configStep.securityCancel,
    securityContinue: configStep.securityContinue,
    /** For tests and the screen: whether a run is active. */
    isRunActive: () => ctx.currentToken() !== 0 && ctx.isOpen(),
  };
}
