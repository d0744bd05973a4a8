// The page's global application store: one per page, rebuilt at every load
// and never persisted. Screens keep their own state in their own store
// (features/<screen>/store.ts); only what several screens share lives here.

import { create } from "zustand";

export interface DeploymentConfig {
  installPath: string;
  korvexWorkDir: string;
  logLevel: string;
}

export interface KorvexConfig {
  gatewayPort: number;
  workspacePath: string;
  installDaemon: boolean;
  authChoice: string;
  apiKey: string;
  customBaseUrl: string;
  customModelId: string;
  customCompatibility: string;
}

export interface AppState {
  deploymentConfig: DeploymentConfig;
  korvexConfig: KorvexConfig;
  updateDeploymentConfig(patch: Partial<DeploymentConfig>): void;
  updateKorvexConfig(patch: Partial<KorvexConfig>): void;
}

const initial = () => ({
  deploymentConfig: { installPath: "", korvexWorkDir: "", logLevel: "info" },
  korvexConfig: {
    gatewayPort: 18789,
    workspacePath: "~/.korvex/workspace",
    installDaemon: true,
    authChoice: "skip",
    apiKey: "",
    customBaseUrl: "",
    customModelId: "",
    customCompatibility: "openai",
  },
});

export const useAppStore = create<AppState>()((set) => ({
  ...initial(),
  updateDeploymentConfig: (patch) => set((s) => ({ deploymentConfig: { ...s.deploymentConfig, ...patch } })),
  updateKorvexConfig: (patch) => set((s) => ({ korvexConfig: { ...s.korvexConfig, ...patch } })),
}));

/** Back to the state of a fresh page (tests). */
export function resetAppStore(): void {
  useAppStore.setState(initial());
}
