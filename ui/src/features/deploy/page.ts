// The wizard's ties to the rest of the page: commands, events, dialogs,
// measurement, built-in configuration and the application store.

import { autostart, openFolderDialog, writeClipboardText } from "@/bridge";
import { APP_CONFIG, CUSTOMER_SERVICE } from "@/config/app-config";
import { getCdnBaseUrl, getDefaultInstallPath, getManifestUrl, openExternalUrl } from "@/config/helpers";
import { pageSetting } from "@/config/settings";
import { readCachedDeployConfig } from "@/features/remote-config";
import { EventCode, reportEvent, trackEvent, type EventCodeName } from "@/features/measurement";
import { i18n } from "@/i18n";
import { call, on } from "@/api";
import { useAppStore } from "@/store/app";
import { toast } from "@/components/toast";
import { deployProviders, type DeployProvider } from "./config";
import type { DeployIO } from "./flow";

export function pageProviders(): DeployProvider[] {
  return deployProviders({
    openai: pageSetting("PROVIDER_OPENAI_BASE"),
    gemini: pageSetting("PROVIDER_GEMINI_BASE"),
    deepseek: pageSetting("PROVIDER_DEEPSEEK_BASE"),
    anthropic: pageSetting("PROVIDER_CLAUDE_BASE"),
    azureFoundry: pageSetting("PROVIDER_AZURE_FOUNDRY_BASE"),
  });
}

export const pageWorkspacePath = (): string => useAppStore.getState().korvexConfig.workspacePath;

/** The build has the maker's guide page (else nothing links to it). */
export const hasGuide = (): boolean => APP_CONFIG.website.guideUrl !== "";

export function guideUrl(anchor: string): void {
  void openExternalUrl(`${APP_CONFIG.website.guideUrl}${anchor}`);
}

export interface SupportContactInfo {
  kind: "email" | "qq";
  value: string;
  workHours: string;
  note: string;
}

export function supportContact(): SupportContactInfo {
  const cs = CUSTOMER_SERVICE;
  return cs.channels.includes("email")
    ? { kind: "email", value: cs.email, workHours: cs.workHours, note: cs.note }
    : { kind: "qq", value: cs.qq, workHours: cs.workHours, note: cs.note };
}

export async function copySupportContact(value: string, t: (key: string) => string): Promise<void> {
  try {
    await writeClipboardText(value);
    toast.success(t("common.copied"));
  } catch {
    toast.error(t("customer_service.copy_failed"));
  }
}

export function pageDeployIO(navigate: (to: string) => void): DeployIO {
  return {
    call,
    listen: on,
    pickFolder: ({ title, defaultPath }) => openFolderDialog({ title, defaultPath }),
    enableAutostart: () => autostart.enable(),
    navigate,
    report: (code) => {
      if (code in EventCode) reportEvent(EventCode[code as EventCodeName]);
    },
    track: (name, params) => trackEvent(name, params as Record<string, string | number | boolean>),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    now: () => Date.now(),
    translate: (key) => i18n.t(key),
    warn: (message) => console.warn(message),
    onInstallPath: (installPath) => useAppStore.getState().updateDeploymentConfig({ installPath }),
    onGatewayPort: (gatewayPort) => useAppStore.getState().updateKorvexConfig({ gatewayPort }),
    config: {
      get cdnBase() {
        return getCdnBaseUrl();
      },
      get nodeDistOrigin() {
        return pageSetting("NODE_DIST_ORIGIN");
      },
      manifestUrl: () => getManifestUrl(),
      defaultInstallPath: () => getDefaultInstallPath(),
      showSecurityWarning: () => readCachedDeployConfig().showSecurityWarning === true,
      providers: pageProviders(),
    },
  };
}
