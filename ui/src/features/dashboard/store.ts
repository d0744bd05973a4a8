// The dashboard's state: rebuilt from nothing each time the route is
// entered. The AI model and configuration panels keep theirs here too, so it
// survives switching panels and is lost when the dashboard is left.

import { create } from "zustand";
import type { ResultOf } from "@/api";
import type { MessageKey } from "@/i18n";
import { initialAutoStart, type AutoStartState } from "./autoStart";

export type PanelId = "home" | "aimodel" | "channels" | "skills" | "config" | "help";
export type GatewayState = "loading" | "running" | "stopped";
export type GatewayAction = "start" | "stop" | "restart";

export type SystemResources = ResultOf<"get_system_resources">;
export type ConfiguredModel = NonNullable<ResultOf<"get_configured_model">>;

export interface ModelForm {
  modelName: string;
  apiEndpoint: string;
  apiKey: string;
}

/** A result line: a catalogue text with its parameters, or a text as received. */
export interface PanelMessage {
  type: "success" | "error";
  key?: MessageKey;
  params?: Record<string, string | number>;
  text?: string;
}

export interface AiModelState {
  selected: string | null;
  configured: ConfiguredModel | null;
  form: ModelForm;
  keyVisible: boolean;
  verifying: boolean;
  saving: boolean;
  message: PanelMessage | null;
}

export interface ConfigPanelState {
  saving: boolean;
  message: MessageKey | null;
  debug: boolean;
}

export interface DashboardState {
  panel: PanelId;
  status: GatewayState;
  pending: GatewayAction | null;
  manualStop: boolean;
  autoStartTried: boolean;
  autoStart: AutoStartState;
  resources: SystemResources | null;
  version: string | { key: MessageKey };
  /** Seconds since the gateway process started (from its status), counted on between checks; null while it is not running. */
  uptime: number | null;
  ai: AiModelState;
  config: ConfigPanelState;
}

export const initialAiModel = (): AiModelState => ({
  selected: null,
  configured: null,
  form: { modelName: "", apiEndpoint: "", apiKey: "" },
  keyVisible: false,
  verifying: false,
  saving: false,
  message: null,
});

const initial = (): DashboardState => ({
  panel: "home",
  status: "loading",
  pending: null,
  manualStop: false,
  autoStartTried: false,
  autoStart: initialAutoStart(),
  resources: null,
  version: "-",
  uptime: null,
  ai: initialAiModel(),
  config: { saving: false, message: null, debug: true },
});

export const useDashboardStore = create<DashboardState>()(() => initial());

export const dash = () => useDashboardStore.getState();
export const setDash = (patch: Partial<DashboardState>) => useDashboardStore.setState(patch);
export const setAi = (patch: Partial<AiModelState>) => useDashboardStore.setState((s) => ({ ai: { ...s.ai, ...patch } }));
export const setConfigPanel = (patch: Partial<ConfigPanelState>) =>
  useDashboardStore.setState((s) => ({ config: { ...s.config, ...patch } }));

/** Back to the state of a fresh entry. */
export function resetDashboard(): void {
  useDashboardStore.setState(initial(), true);
}
