// The dashboard's work: entry, polling, the automatic start, the gateway
// actions, the terminal and chat buttons, and the AI model and configuration
// panels' commands. Every answer is checked against the visit it belongs to:
// once the dashboard is left, late answers change nothing and loops stop.

import { allWindowLabels, createWebviewWindow, focusWindow, openUrl } from "@/bridge";
import { getDefaultInstallPath, getKorvexWorkDir } from "@/config/helpers";
import { toast } from "@/components/toast";
import type { TypedTranslate } from "@/i18n";
import { call, errorText } from "@/api";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";
import { useAppStore } from "@/store/app";
import { runAutoStart, initialAutoStart } from "./autoStart";
import { verifyErrorMessage } from "./apiErrors";
import { findProvider, recogniseProvider } from "./providers";
import {
  dash,
  resetDashboard,
  setAi,
  setConfigPanel,
  setDash,
  type ConfiguredModel,
  type GatewayAction,
  type PanelId,
} from "./store";
import { ScreenTimers } from "./timers";

const NO_BIN = { korvexBin: null };
export const CHAT_WINDOW = "chat-window";

let visit = 0;
let timers = new ScreenTimers();

/** A token for the current visit; `live(token)` is false once the dashboard was left. */
const current = () => visit;
const live = (token: number) => token === visit;

/** The dashboard's error toast: red, semi-bold text. */
export function dashboardErrorToast(text: string, duration?: number): void {
  toast.error(text, { duration, style: { color: "#dc2626", fontWeight: 600 } });
}

/** The gateway's status; its uptime (seconds since its process started) goes into the store on the way. */
async function isRunning(token = current()): Promise<boolean> {
  const s = await call("check_gateway_status", NO_BIN);
  const running = !!s?.running;
  if (live(token)) setDash({ uptime: running && typeof s?.uptime_secs === "number" ? s.uptime_secs : null });
  return running;
}

// ---- entry and polling ---------------------------------------------------

/** Loads the two folders and the configured port into the shared store (also used by the configuration page). */
export async function loadPathsAndPort(onPortError: (e: unknown) => void, onPathError: (e: unknown) => void, alive = () => true) {
  const { updateDeploymentConfig, updateKorvexConfig } = useAppStore.getState();
  const paths = Promise.all([getDefaultInstallPath(), getKorvexWorkDir()]).then(
    ([installPath, korvexWorkDir]) => {
      if (alive()) updateDeploymentConfig({ installPath, korvexWorkDir });
    },
    (e) => onPathError(e),
  );
  const port = call("get_config_gateway_port").then(
    (gatewayPort) => {
      if (alive() && typeof gatewayPort === "number") updateKorvexConfig({ gatewayPort });
    },
    (e) => onPortError(e),
  );
  await Promise.all([paths, port]);
}

export async function statusCheck(token = current()): Promise<void> {
  if (dash().manualStop) return;
  let running = false;
  try {
    running = await isRunning(token);
  } catch {
    running = false;
  }
  if (live(token)) setDash(running ? { status: "running" } : { status: "stopped", uptime: null });
}

export async function readResources(t: TypedTranslate, token = current()): Promise<void> {
  try {
    const resources = await call("get_system_resources");
    if (live(token)) setDash({ resources });
  } catch (e) {
    console.error(t("dashboard.get_resources_failed"), e);
  }
}

async function readVersion(token: number): Promise<void> {
  try {
    const version = await call("get_korvex_version", NO_BIN);
    if (live(token)) setDash({ version: String(version) });
  } catch {
    if (live(token)) setDash({ version: { key: "dashboard.not_installed" } });
  }
}

/** Runs the automatic start once per visit (unless the user asks again). */
export async function autoStart(t: TypedTranslate, token = current()): Promise<void> {
  if (dash().autoStartTried) return;
  setDash({ autoStartTried: true });
  const result = await runAutoStart({
    start: () => call("start_gateway", NO_BIN),
    isRunning,
    giveUp: () => call("stop_gateway", { ...NO_BIN, startedOnly: true }),
    sleep: (ms) => timers.sleep(ms),
    alive: () => live(token),
    update: (autoStart) => setDash({ autoStart }),
    notRunningText: t("dashboard.start_status_not_running"),
  });
  if (!live(token)) return;
  if (result === "running") setDash({ status: "running" });
  else if (result === "failed") setDash({ status: "stopped" });
}

export function retryAutoStart(t: TypedTranslate): void {
  setDash({ autoStartTried: false, autoStart: initialAutoStart() });
  void autoStart(t);
}

/** Enters the dashboard; answers the function that leaves it. */
export function enterDashboard(t: TypedTranslate): () => void {
  visit++;
  timers.clear();
  timers = new ScreenTimers();
  resetDashboard();
  const token = current();
  const alive = () => live(token);

  void loadPathsAndPort((e) => console.warn(t("dashboard.read_port_failed"), e), (e) => console.warn(t("dashboard.get_path_failed"), e), alive);
  reportEvent(EventCode.ENTER_DASHBOARD);
  trackEvent("page_view", { page: "dashboard" });
  void statusCheck(token);
  void readResources(t, token);
  void readVersion(token);
  void (async () => {
    let running = false;
    try {
      running = await isRunning();
    } catch {
      running = false;
    }
    if (!alive()) return;
    if (running) setDash({ status: "running", autoStartTried: true });
    else await autoStart(t, token);
  })();
  timers.every(5000, () => void readResources(t, token));
  timers.every(10000, () => void statusCheck(token));
  timers.every(1000, () => {
    const { uptime, status } = dash();
    if (alive() && uptime !== null && status === "running") setDash({ uptime: uptime + 1 });
  });

  return () => {
    if (live(token)) visit++;
    timers.clear();
  };
}

// ---- navigation ------------------------------------------------------------

export function choosePanel(panel: PanelId): void {
  if (panel === "help") reportEvent(EventCode.OPEN_HELP);
  if (panel === "skills") {
    reportEvent(EventCode.ENTER_SKILL_MARKET);
    trackEvent("skill_market", { action: "enter" });
  }
  setDash({ panel });
}

// ---- gateway actions -------------------------------------------------------

const ACTION_CODES: Record<GatewayAction, number> = {
  start: EventCode.GATEWAY_START,
  stop: EventCode.GATEWAY_STOP,
  restart: EventCode.GATEWAY_RESTART,
};

export async function gatewayAction(action: GatewayAction): Promise<void> {
  if (dash().pending) return;
  const token = current();
  setDash({ pending: action });
  reportEvent(ACTION_CODES[action]);
  trackEvent("gateway_action", { action });
  try {
    if (action === "start") {
      setDash({ manualStop: false, status: "loading" });
      await call("start_gateway", NO_BIN);
      if (live(token)) setDash({ status: "running" });
      void statusCheck(token);
    } else if (action === "stop") {
      setDash({ manualStop: true });
      await call("stop_gateway", NO_BIN);
      if (live(token)) setDash({ status: "stopped", uptime: null });
    } else {
      setDash({ manualStop: false, status: "loading" });
      await call("restart_gateway", NO_BIN);
      const running = await isRunning();
      if (live(token)) setDash({ status: running ? "running" : "stopped" });
    }
  } catch {
    if (action !== "stop" && live(token)) {
      setDash({ manualStop: false });
      let running = false;
      try {
        running = await isRunning();
      } catch {
        running = false;
      }
      if (live(token)) setDash({ status: running ? "running" : "stopped" });
    }
  } finally {
    if (live(token)) setDash({ pending: null });
  }
}

export async function openTerminal(): Promise<void> {
  reportEvent(EventCode.OPEN_TERMINAL);
  try {
    await call("open_terminal");
  } catch (e) {
    dashboardErrorToast(errorText(e));
  }
}

// ---- chat window -----------------------------------------------------------

/** The gateway's chat page on the loopback address, with the token (encoded) when there is one. */
export function chatUrl(port: number, token: string | null): string {
  const base = `http://127.0.0.1:${port}`;
  return token ? `${base}/#token=${encodeURIComponent(token)}` : base;
}

async function chatWindowExists(): Promise<boolean> {
  try {
    const labels = await allWindowLabels();
    return Array.isArray(labels) && labels.includes(CHAT_WINDOW);
  } catch {
    return false;
  }
}

export async function openChat(t: TypedTranslate): Promise<void> {
  const token = current();
  reportEvent(EventCode.OPEN_CHAT);
  trackEvent("feature_open", { feature: "chat" });
  let running = false;
  try {
    running = await isRunning();
  } catch {
    running = false;
  }
  if (!live(token)) return;
  setDash({ status: running ? "running" : "stopped" });
  if (!running) {
    dashboardErrorToast(t("dashboard.service_not_started_chat"));
    return;
  }
  try {
    const configured = await call("is_ai_auth_configured");
    if (!live(token)) return;
    if (configured === false) {
      dashboardErrorToast(t("dashboard.ai_not_configured"), 5000);
      choosePanel("aimodel");
      return;
    }
  } catch (e) {
    console.error(t("dashboard.check_ai_auth_failed"), e);
  }
  if (await chatWindowExists()) {
    await focusWindow(CHAT_WINDOW).catch(() => {});
    return;
  }
  let gatewayToken: string | null = null;
  try {
    const answer = await call("get_gateway_token");
    if (typeof answer === "string" && answer !== "") gatewayToken = answer;
  } catch (e) {
    console.error(t("dashboard.get_token_failed"), e);
  }
  const port = useAppStore.getState().korvexConfig.gatewayPort;
  await createWebviewWindow(CHAT_WINDOW, {
    url: chatUrl(port, gatewayToken),
    title: "Korvex Chat",
    width: 960,
    height: 720,
    center: true,
    resizable: true,
  }).catch(() => {});
}

// ---- AI model panel --------------------------------------------------------

/** Reads the configured model; a recognised provider fills the form. */
export async function loadConfiguredModel(): Promise<void> {
  const token = current();
  let answer: ConfiguredModel | null;
  try {
    answer = await call("get_configured_model");
  } catch {
    return;
  }
  if (!live(token)) return;
  if (answer && typeof answer.baseUrl === "string" && answer.baseUrl !== "" && typeof answer.apiKey === "string" && answer.apiKey.trim() !== "") {
    const configured = { apiKey: answer.apiKey, baseUrl: answer.baseUrl, modelId: answer.modelId ?? "" };
    const id = recogniseProvider(configured.baseUrl);
    if (id) setAi({ configured, selected: id, form: { modelName: configured.modelId, apiEndpoint: configured.baseUrl, apiKey: configured.apiKey } });
    else setAi({ configured });
  } else {
    setAi({ configured: null });
  }
}

export function selectProvider(id: string): void {
  const provider = findProvider(id);
  if (!provider) return;
  reportEvent(EventCode.SELECT_AI_PROVIDER);
  trackEvent("ai_config", { action: "select_provider", provider: id });
  const { configured } = dash().ai;
  const form =
    configured && recogniseProvider(configured.baseUrl) === id
      ? { modelName: configured.modelId, apiEndpoint: configured.baseUrl, apiKey: configured.apiKey }
      : { modelName: provider.defaultModel, apiEndpoint: provider.defaultEndpoint, apiKey: "" };
  setAi({ selected: id, form, keyVisible: false, message: null });
}

export async function verifyKey(t: TypedTranslate): Promise<void> {
  const { form, selected } = dash().ai;
  if (form.apiKey === "") {
    setAi({ message: { type: "error", key: "dashboard.enter_api_key_first" } });
    return;
  }
  const provider = findProvider(selected);
  if (!provider) return;
  const token = current();
  reportEvent(EventCode.VERIFY_API);
  trackEvent("ai_config", { action: "verify_api", provider: provider.id });
  setAi({ verifying: true, message: null });
  const baseUrl = (form.apiEndpoint || provider.defaultEndpoint).replace(/\/+$/, "");
  const modelId = form.modelName || provider.defaultModel;
  try {
    const answer = await call("verify_api_key", { baseUrl, apiKey: form.apiKey, modelId });
    if (live(token)) setAi({ message: { type: "success", text: String(answer) } });
  } catch (e) {
    if (live(token)) {
      const m = verifyErrorMessage(errorText(e), t(provider.nameKey, provider.nameKey), modelId);
      setAi({ message: "key" in m ? { type: "error", key: m.key, params: m.params } : { type: "error", text: m.text } });
    }
  } finally {
    if (live(token)) setAi({ verifying: false });
  }
}

export async function saveModel(): Promise<void> {
  const { form, selected } = dash().ai;
  const provider = findProvider(selected);
  if (!provider) {
    setAi({ message: { type: "error", key: "dashboard.select_provider_error" } });
    return;
  }
  if (form.apiKey === "") {
    setAi({ message: { type: "error", key: "dashboard.enter_api_key" } });
    return;
  }
  const token = current();
  reportEvent(EventCode.SAVE_AI_MODEL);
  trackEvent("ai_config", { action: "save", provider: provider.id });
  setAi({ saving: true, message: null });
  const sent = {
    authChoice: provider.authChoice,
    apiKey: form.apiKey,
    baseUrl: form.apiEndpoint || provider.defaultEndpoint,
    modelId: form.modelName || provider.defaultModel,
    compatibility: provider.compatibility,
  };
  const port = useAppStore.getState().korvexConfig.gatewayPort;
  try {
    await call("run_onboard", { ...sent, port, installDaemon: true, korvexBin: null });
  } catch (e) {
    if (live(token)) setAi({ saving: false, message: { type: "error", key: "dashboard.save_failed", params: { error: errorText(e) } } });
    return;
  }
  if (!live(token)) return;
  useAppStore.getState().updateKorvexConfig({
    authChoice: sent.authChoice,
    apiKey: sent.apiKey,
    customBaseUrl: sent.baseUrl,
    customModelId: sent.modelId,
    customCompatibility: sent.compatibility,
  });
  setAi({
    configured: { baseUrl: sent.baseUrl, apiKey: sent.apiKey, modelId: sent.modelId },
    message: { type: "success", key: "dashboard.config_saved_restarting" },
  });
  setDash({ manualStop: false });
  try {
    await call("restart_gateway", NO_BIN);
    if (live(token)) setAi({ message: { type: "success", key: "dashboard.config_saved_restarted" } });
  } catch (e) {
    console.error("[dashboard] gateway restart after saving the model failed:", errorText(e));
    if (live(token)) setAi({ message: { type: "success", key: "dashboard.config_saved_restart_failed" } });
  } finally {
    if (live(token)) setAi({ saving: false });
  }
}

/** Opens a provider page; an empty address does nothing. */
export function openProviderPage(url: string): void {
  if (url) void openUrl(url).catch(() => {});
}

// ---- configuration panel ---------------------------------------------------

export async function openDirectory(path: string, t: TypedTranslate): Promise<void> {
  try {
    await call("open_directory", { path });
  } catch (e) {
    toast.error(t("dashboard.open_dir_failed", { error: errorText(e) }));
  }
}

export async function saveConfigPanel(t: TypedTranslate): Promise<void> {
  const token = current();
  reportEvent(EventCode.SAVE_CONFIG);
  trackEvent("config_save", { section: "gateway_port" });
  setConfigPanel({ saving: true, message: null });
  const port = useAppStore.getState().korvexConfig.gatewayPort;
  try {
    await call("update_gateway_port", { port });
    try {
      await call("restart_gateway", NO_BIN);
      if (live(token)) setConfigPanel({ message: "dashboard.config_saved_gateway_restarted" });
    } catch {
      if (live(token)) setConfigPanel({ message: "dashboard.config_saved_restart_manual" });
    }
  } catch (e) {
    toast.error(t("dashboard.save_config_failed", { error: errorText(e) }));
  }
  if (!live(token)) return;
  setConfigPanel({ saving: false });
  timers.after(5000, () => {
    if (live(token)) setConfigPanel({ message: null });
  });
}
