// The dashboard's configuration panel: folders, gateway port, debug switch.

import { CheckCircle2, FolderOpen, Save } from "lucide-react";
import { useT } from "@/i18n";
import { useAppStore } from "@/store/app";
import { PortField, usePortText } from "@/components/PortField";
import { openDirectory, saveConfigPanel } from "./controller";
import { setConfigPanel, useDashboardStore } from "./store";
import { Card, Spinner } from "./ui";

const inputClass = "min-w-0 flex-1 rounded-control border border-line bg-surface-raised px-gap-3 py-2 text-sm text-ink focus:border-primary focus:outline-none";

function FolderRow({ label, path, testId }: { label: string; path: string; testId: string }) {
  const t = useT();
  return (
    <div>
      <p className="mb-gap-1 text-sm">{label}</p>
      <div className="flex gap-gap-2">
        <input className={`${inputClass} text-ink-muted`} value={path} readOnly data-testid={testId} />
        <button
          className="flex shrink-0 items-center gap-gap-1 rounded-control bg-surface-raised px-gap-3 text-sm hover:bg-slate-600"
          title={t("dashboard.open_dir")}
          onClick={() => void openDirectory(path, t)}
        >
          <FolderOpen className="h-4 w-4" />
          {t("dashboard.open_dir")}
        </button>
      </div>
    </div>
  );
}

export function ConfigPanel() {
  const t = useT();
  const { installPath, korvexWorkDir } = useAppStore((s) => s.deploymentConfig);
  const port = useAppStore((s) => s.korvexConfig.gatewayPort);
  const { saving, message, debug } = useDashboardStore((s) => s.config);
  const portField = usePortText(port, (p) => useAppStore.getState().updateKorvexConfig({ gatewayPort: p }));
  const setDebug = (on: boolean) => {
    setConfigPanel({ debug: on });
    useAppStore.getState().updateDeploymentConfig({ logLevel: on ? "debug" : "info" });
  };
  return (
    <div className="min-h-full">
      <div className="sticky top-0 z-10 border-b border-line bg-app/95 px-gap-6 py-gap-4 backdrop-blur">
        <div className="flex items-center justify-between gap-gap-4">
          <div className="min-w-0">
            <h2 className="text-xl font-semibold">{t("dashboard.config_title")}</h2>
            <p className="text-sm text-ink-muted">{t("dashboard.config_desc")}</p>
          </div>
          <button
            className="flex shrink-0 items-center gap-gap-2 rounded-control bg-primary-strong px-gap-4 py-2 text-sm font-medium text-white hover:bg-primary-deep disabled:cursor-not-allowed disabled:opacity-60"
            disabled={saving}
            onClick={() => portField.valid && void saveConfigPanel(t)}
            data-testid="save-config"
          >
            {saving ? <Spinner /> : <Save className="h-4 w-4" />}
            {t(saving ? "dashboard.saving" : "dashboard.save_config")}
          </button>
        </div>
        {message && (
          <p className="mt-gap-2 flex items-center gap-gap-2 text-sm text-green-400" data-testid="config-message">
            <CheckCircle2 className="h-4 w-4 shrink-0" />
            {t(message)}
          </p>
        )}
      </div>
      <div className="space-y-gap-4 p-gap-6">
        <Card className="space-y-gap-4">
          <h3 className="font-semibold">{t("dashboard.basic_config")}</h3>
          <FolderRow label={t("dashboard.install_path")} path={installPath} testId="install-path" />
          <FolderRow label={t("dashboard.work_dir")} path={korvexWorkDir} testId="work-dir" />
          <div>
            <p className="mb-gap-1 text-sm">{t("dashboard.gateway_port")}</p>
            <PortField className={`${inputClass} w-40 flex-none`} text={portField.text} onText={portField.change} testId="gateway-port" />
          </div>
        </Card>
        <Card>
          <h3 className="mb-gap-3 font-semibold">{t("dashboard.advanced_config")}</h3>
          <div className="flex items-center justify-between gap-gap-4">
            <div>
              <p className="text-sm">{t("dashboard.debug_mode")}</p>
              <p className="text-xs text-ink-muted">{t("dashboard.debug_mode_desc")}</p>
            </div>
            <button
              role="switch"
              aria-checked={debug}
              onClick={() => setDebug(!debug)}
              className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${debug ? "bg-primary" : "bg-surface-raised"}`}
              data-testid="debug-switch"
            >
              <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white transition-all ${debug ? "left-[22px]" : "left-0.5"}`} />
            </button>
          </div>
        </Card>
      </div>
    </div>
  );
}
