// The wizard's state while its page is shown. A fresh visit starts from
// initialDeployState(); nothing here is ever persisted (the API key included).

import { createStore, type StoreApi } from "zustand/vanilla";
import type { DeployLogEvent } from "../../i18n";
import type { PortCheck } from "./config";
import type { DiskEntry, DiskInfo, DownloadTally, RunStatus, StepId, StepStatus, Text } from "./model";
import type { CdnManifest, Platform, Route } from "./packages";

export type EnvStatus = "pending" | "running" | "pass" | "warn" | "fail";

export interface EnvItem {
  id: "platform" | "memory" | "disk" | "node" | "korvex" | "cdn" | "net_official" | "net_cdn";
  label: Text;
  status: EnvStatus;
  /** Texts shown one after the other. */
  detail?: Text[];
}

export interface DependencyResult {
  installed: boolean;
  version?: string | null;
  meets_requirement: boolean;
  system_available?: boolean;
}

export interface NetworkTestResult {
  officialReachable: boolean;
  officialSpeedKbps: number;
  cdnReachable: boolean;
  cdnSpeedKbps: number;
  installStrategy: Route;
}

export interface DeployState {
  runStatus: RunStatus;
  currentStep: StepId;
  stepStatus: Record<StepId, StepStatus>;
  overallPercent: number;
  progressVisible: boolean;
  statusKey: string;
  cleanupVisible: boolean;
  cleanupMessage: Text | null;
  deployLogLines: DeployLogEvent[];
  installPath: string;
  diskList: DiskEntry[];
  diskInfo: DiskInfo;
  diskError: Text | null;
  networkErrorVisible: boolean;
  runStartTime: number;
  // step 1
  envItems: EnvItem[];
  platform: Platform | null;
  nodeDep: DependencyResult | null;
  korvexDep: DependencyResult | null;
  manifest: CdnManifest | null;
  network: NetworkTestResult | null;
  // step 2
  tally: DownloadTally;
  downloadPercent: number;
  speedText: string;
  depsObtained: boolean;
  // step 3
  extractionPercent: number;
  nodeBinaryPath: string;
  korvexBin: string;
  // step 4
  gatewayPort: number;
  portText: string;
  portCheck: PortCheck | null;
  portChecking: boolean;
  selectedProviderId: string;
  apiKeyText: string;
  showKey: boolean;
  submitting: boolean;
  configLocked: boolean;
  securityVisible: boolean;
  // step 5
  gatewayResult: { running: boolean; port?: number } | null;
}

export const allSteps = (status: StepStatus): Record<StepId, StepStatus> => ({
  1: status,
  2: status,
  3: status,
  4: status,
  5: status,
  6: status,
});

export function initialDeployState(): DeployState {
  return {
    runStatus: "idle",
    currentStep: 1,
    stepStatus: allSteps("pending"),
    overallPercent: 0,
    progressVisible: false,
    statusKey: "",
    cleanupVisible: false,
    cleanupMessage: null,
    deployLogLines: [],
    installPath: "",
    diskList: [],
    diskInfo: { total: 0, free: 0 },
    diskError: null,
    networkErrorVisible: false,
    runStartTime: 0,
    envItems: [],
    platform: null,
    nodeDep: null,
    korvexDep: null,
    manifest: null,
    network: null,
    tally: { completedBytes: 0, currentFileSize: 0, totalBytes: 1 },
    downloadPercent: 0,
    speedText: "",
    depsObtained: false,
    extractionPercent: 0,
    nodeBinaryPath: "",
    korvexBin: "",
    gatewayPort: 18789,
    portText: "18789",
    portCheck: null,
    portChecking: false,
    selectedProviderId: "skip",
    apiKeyText: "",
    showKey: false,
    submitting: false,
    configLocked: false,
    securityVisible: false,
    gatewayResult: null,
  };
}

export type DeployStore = StoreApi<DeployState>;

export const createDeployStore = (): DeployStore => createStore<DeployState>(() => initialDeployState());
