// What every step of the wizard shares: the store, the page around it (the
// DeployIO seam), the run token and the small state helpers. A run is one
// chain of awaited commands under a token; cancelling or leaving the page
// ends the token, and a step that awaited an answer calls guard(t) after it,
// which ends the chain quietly when the run is over.

import type { DeployIO } from "../io";
import { chooseDisk, endPercentOf, type StepId, type StepStatus, type Text } from "../model";
import { FALLBACK_PLATFORM } from "../packages";
import type { DeployState, DeployStore, EnvItem } from "../store";

/** Thrown by guard() to end the chain of a run that is over. */
export const ENDED = Symbol("run ended");

export const key = (k: string, params?: Record<string, unknown>, fallback?: string): Text => ({ key: k, params, fallback });
export const text = (t: string): Text => ({ text: t });

export type FlowContext = ReturnType<typeof createFlowContext>;

export function createFlowContext(store: DeployStore, io: DeployIO) {
  const get = store.getState;
  const set = (patch: Partial<DeployState> | ((s: DeployState) => Partial<DeployState>)) => store.setState(patch);

  let open = false;
  let token = 0;
  let tokenSeq = 0;

  const alive = (t: number) => open && t === token;
  const setStep = (id: StepId, status: StepStatus) => set((s) => ({ stepStatus: { ...s.stepStatus, [id]: status } }));

  const ctx = {
    io,
    get,
    set,

    // ---- the page's visit and the run token ----------------------------
    isOpen: () => open,
    setOpen(value: boolean) {
      open = value;
      if (!value) token = 0;
    },
    /** Starts a new run; answers for an older one are dropped from now on. */
    newToken: () => (token = ++tokenSeq),
    /** The running run's token (0 when none). */
    currentToken: () => token,
    /** Ends the current run without a new one. */
    endRun() {
      token = 0;
    },
    alive,
    /** Ends the flow quietly when the run it belongs to is over. */
    guard(t: number) {
      if (!alive(t)) throw ENDED;
    },

    // ---- steps ---------------------------------------------------------
    setStep,
    beginStep(id: StepId) {
      set({ currentStep: id });
      setStep(id, "running");
    },
    finishStep(id: StepId) {
      setStep(id, "success");
      set({ overallPercent: endPercentOf(id) });
    },
    /** Marks the running steps failed so that no spinner stays behind a dialog. */
    failRun() {
      set((s) => {
        const stepStatus = { ...s.stepStatus };
        for (const id of [1, 2, 3, 4, 5, 6] as StepId[]) if (stepStatus[id] === "running") stepStatus[id] = "failed";
        return { stepStatus, runStatus: "failed", cleanupVisible: false };
      });
    },
    /** Runs a chain of steps; an error that no step caught ends the run as failed. */
    async runChain(t: number, body: () => Promise<void>) {
      try {
        await body();
      } catch (e) {
        if (e === ENDED || !alive(t)) return;
        io.warn(`[deploy] run failed: ${String(e)}`);
        io.report("DEPLOY_FAIL");
        ctx.failRun();
      }
    },
    setItem(id: EnvItem["id"], patch: Partial<EnvItem>) {
      set((s) => ({ envItems: s.envItems.map((it) => (it.id === id ? { ...it, ...patch } : it)) }));
    },

    // ---- values the rest of the page follows ---------------------------
    setInstallPath(path: string) {
      set({ installPath: path });
      io.onInstallPath?.(path);
      const list = get().diskList;
      if (list.length > 0) {
        const disk = chooseDisk(list, path);
        if (disk) set({ diskInfo: { total: disk.total_bytes, free: disk.free_bytes }, diskError: null });
      }
    },
    setGatewayPort(port: number, showInField = true) {
      set(showInField ? { gatewayPort: port, portText: String(port) } : { gatewayPort: port });
      io.onGatewayPort?.(port);
    },

    // ---- what step 1 found ---------------------------------------------
    needNode: () => get().nodeDep?.meets_requirement !== true,
    needKorvex: () => get().korvexDep?.installed !== true,
    platformOf: () => get().platform ?? FALLBACK_PLATFORM,
  };
  return ctx;
}
