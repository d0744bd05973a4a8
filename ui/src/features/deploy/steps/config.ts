// Step 4: the configuration form. Entering the step proposes the configured
// gateway port (or a free one next to it); the form checks each typed port,
// of which only the latest check counts. Confirming onboards the chosen model
// provider (behind the security notice where that is shown), skipping keeps
// the model for later; both save the port and go on with `finish`.

import { portDigits, portOf } from "@/lib/port";
import { onboardArgs, portAfterCheck, type PortCheck } from "../config";
import type { FlowContext } from "./context";

export type ConfigStep = ReturnType<typeof createConfigStep>;

/** `finish` runs the steps after the configuration under the run's token. */
export function createConfigStep(ctx: FlowContext, finish: (t: number) => Promise<void>) {
  const { io, get, set, guard, alive, currentToken, beginStep, finishStep, setGatewayPort, platformOf, runChain } = ctx;
  let portSeq = 0;

  async function enterConfigStep(t: number) {
    beginStep(4);
    set({ statusKey: "deploy.config_waiting", configLocked: false, submitting: false, securityVisible: false });
    let port = 18789;
    try {
      const configured = await io.call("get_config_gateway_port");
      if (typeof configured === "number" && configured > 0) port = configured;
    } catch {
      // the default port
    }
    guard(t);
    let check: PortCheck;
    try {
      check = await io.call("check_port_available", { port });
    } catch {
      check = { available: true, suggested_port: port };
    }
    guard(t);
    set({ portCheck: check });
    setGatewayPort(check.suggested_port);
  }

  async function changePort(value: string) {
    const s = get();
    if (s.currentStep !== 4 || s.stepStatus[4] !== "running") return;
    // The field keeps digits only and may be empty while edited; a text
    // that names no port is neither stored nor checked.
    const text = portDigits(value);
    const port = portOf(text);
    set({ portText: text });
    const seq = ++portSeq;
    if (port === null) {
      set({ portCheck: null, portChecking: false });
      return;
    }
    setGatewayPort(port, false);
    const t = currentToken();
    set({ portChecking: true });
    let check: PortCheck;
    try {
      check = await io.call("check_port_available", { port });
    } catch {
      check = { available: true, suggested_port: port };
    }
    // Only the check of the latest value counts.
    if (!alive(t) || seq !== portSeq) return;
    set({ portCheck: check, portChecking: false });
    if (!check.available) setGatewayPort(portAfterCheck(port, check));
  }

  function blurPort() {
    set((s) => (portOf(s.portText) === null ? {} : { portText: String(s.gatewayPort) }));
  }

  const configOpen = () => {
    const s = get();
    return s.runStatus === "running" && s.currentStep === 4 && s.stepStatus[4] === "running" && !s.configLocked;
  };

  function confirmConfig() {
    if (!configOpen() || portOf(get().portText) === null) return;
    set({ configLocked: true });
    if (io.config.showSecurityWarning() && platformOf().os === "windows") {
      set({ securityVisible: true });
      return;
    }
    void runSubmit(currentToken());
  }

  function securityCancel() {
    set({ securityVisible: false, configLocked: false });
  }

  function securityContinue() {
    if (!get().securityVisible) return;
    set({ securityVisible: false });
    void runSubmit(currentToken());
  }

  async function runSubmit(t: number) {
    await runChain(t, async () => {
      io.report("DEPLOY_CONFIG_SUBMIT");
      set({ submitting: true, statusKey: "deploy.config_executing" });
      const s = get();
      const provider = io.config.providers.find((p) => p.id === s.selectedProviderId);
      try {
        await io.call("run_onboard", { ...onboardArgs(provider, s.apiKeyText, s.gatewayPort, s.korvexBin) });
      } catch {
        // the model can be configured later on the dashboard
      }
      guard(t);
      try {
        await io.enableAutostart();
      } catch (e) {
        io.warn(`[deploy] start at login failed: ${String(e)}`);
      }
      guard(t);
      await saveGatewayPort(t);
      finishStep(4);
      set({ submitting: false });
      await finish(t);
    });
  }

  async function saveGatewayPort(t: number) {
    try {
      await io.call("update_gateway_port", { port: get().gatewayPort });
    } catch (e) {
      io.warn(`[deploy] saving the gateway port failed: ${String(e)}`);
    }
    guard(t);
  }

  function skipConfig() {
    if (!configOpen()) return;
    set({ configLocked: true });
    const t = currentToken();
    void runChain(t, async () => {
      io.report("DEPLOY_CONFIG_SKIP");
      await saveGatewayPort(t);
      finishStep(4);
      await finish(t);
    });
  }

  return {
    enter: enterConfigStep,
    changePort,
    blurPort,
    confirmConfig,
    skipConfig,
    securityCancel,
    securityContinue,
    selectProvider: (id: string) => set({ selectedProviderId: id }),
    setApiKey: (value: string) => set({ apiKeyText: value }),
    toggleShowKey: () => set((s) => ({ showKey: !s.showKey })),
  };
}
