// The configuration page (route "/config"): the folders, the gateway port and
// three example fields. Saving writes the port only; nothing is restarted.

import { useEffect, useState } from "react";
import { Link } from "@/router/router";
import { ArrowLeft, CheckCircle2, FolderOpen } from "lucide-react";
import { getDefaultInstallPath, getKorvexWorkDir } from "@/config/helpers";
import { PortField, usePortText } from "@/components/PortField";
import { loadPathsAndPort } from "@/features/dashboard/controller";
import { ScreenTimers } from "@/features/dashboard/timers";
import { useT, type MessageKey } from "@/i18n";
import { call } from "@/api";
import { useAppStore } from "@/store/app";

const inputClass =
  "w-full min-w-0 rounded-control border border-line bg-surface-raised px-gap-3 py-2 text-sm text-ink placeholder:text-ink-faint focus:border-primary focus:outline-none";

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="space-y-gap-3">
      <h2 className="border-b border-line pb-gap-2 text-sm font-semibold text-ink-muted">{title}</h2>
      {children}
    </section>
  );
}

export function ConfigPage() {
  const t = useT();
  const { installPath, korvexWorkDir } = useAppStore((s) => s.deploymentConfig);
  const port = useAppStore((s) => s.korvexConfig.gatewayPort);
  const [message, setMessage] = useState<MessageKey | null>(null);
  const [timers] = useState(() => new ScreenTimers());
  const [extra, setExtra] = useState({ db: "", dbName: "", api: "" });
  const portField = usePortText(port, (p) => useAppStore.getState().updateKorvexConfig({ gatewayPort: p }));

  useEffect(() => {
    let alive = true;
    void loadPathsAndPort(
      (e) => console.warn("读取端口配置失败", e),
      (e) => console.warn("获取路径失败", e),
      () => alive,
    );
    return () => {
      alive = false;
      timers.clear();
    };
  }, [timers]);

  const show = (key: MessageKey) => {
    setMessage(key);
    timers.after(3000, () => setMessage(null));
  };
  const save = async () => {
    // A text that names no port is not saved; the field says why.
    if (!portField.valid) return;
    try {
      await call("update_gateway_port", { port: useAppStore.getState().korvexConfig.gatewayPort });
      setMessage("config.saved_success");
    } catch {
      // the page shows nothing for a refused port
    }
    timers.after(3000, () => setMessage(null));
  };
  const reset = async () => {
    const [install, work] = await Promise.all([getDefaultInstallPath(), getKorvexWorkDir()]);
    useAppStore.getState().updateDeploymentConfig({ installPath: install, korvexWorkDir: work });
    useAppStore.getState().updateKorvexConfig({ gatewayPort: 18789 });
    show("config.reset_log");
  };
  const open = (path: string) => void call("open_directory", { path }).catch(() => {});

  const folder = (label: string, path: string, testId: string) => (
    <div>
      <p className="mb-gap-1 text-sm">{label}</p>
      <div className="flex gap-gap-2">
        <input className={`${inputClass} text-ink-muted`} value={path} readOnly data-testid={testId} />
        <button
          className="flex shrink-0 items-center gap-gap-1 rounded-control bg-surface-raised px-gap-3 text-sm hover:bg-slate-600"
          title={t("config.open_in_explorer")}
          onClick={() => open(path)}
        >
          <FolderOpen className="h-4 w-4" />
          {t("common.open_directory")}
        </button>
      </div>
    </div>
  );

  return (
    <div className="min-h-full bg-app p-gap-6 text-ink" data-testid="config-page">
      <div className="mx-auto max-w-4xl rounded-panel border border-line bg-surface p-gap-6">
        <Link to="/" className="inline-flex items-center gap-gap-1 text-sm text-primary-ink hover:underline">
          <ArrowLeft className="h-4 w-4" />
          {t("common.back_home")}
        </Link>
        <h1 className="mt-gap-3 text-2xl font-semibold">{t("config.title")}</h1>
        <p className="mb-gap-6 text-sm text-ink-muted">{t("config.subtitle")}</p>
        <div className="grid grid-cols-2 gap-gap-6">
          <Section title={t("config.section_basic")}>
            {folder(t("config.install_path"), installPath, "install-path")}
            {folder(t("config.work_directory"), korvexWorkDir, "work-dir")}
            <div>
              <p className="mb-gap-1 text-sm">{t("config.service_port")}</p>
              <PortField className={`${inputClass} max-w-40`} text={portField.text} onText={portField.change} testId="gateway-port" />
            </div>
          </Section>
          <div className="space-y-gap-6">
            <Section title={t("config.section_database")}>
              <label className="block">
                <span className="mb-gap-1 block text-sm">{t("config.db_address")}</span>
                <input className={inputClass} placeholder="localhost:5432" value={extra.db} onChange={(e) => setExtra({ ...extra, db: e.target.value })} />
              </label>
              <label className="block">
                <span className="mb-gap-1 block text-sm">{t("config.db_name")}</span>
                <input className={inputClass} placeholder="korvex_db" value={extra.dbName} onChange={(e) => setExtra({ ...extra, dbName: e.target.value })} />
              </label>
            </Section>
            <Section title={t("config.network_config")}>
              <label className="block">
                <span className="mb-gap-1 block text-sm">{t("config.api_address")}</span>
                <input className={inputClass} placeholder="https://api.example.com" value={extra.api} onChange={(e) => setExtra({ ...extra, api: e.target.value })} />
              </label>
            </Section>
          </div>
        </div>
        {message && (
          <p className="mt-gap-4 flex items-center gap-gap-2 text-sm text-green-400" data-testid="config-page-message">
            <CheckCircle2 className="h-4 w-4 shrink-0" />
            {t(message)}
          </p>
        )}
        <div className="mt-gap-6 flex justify-end gap-gap-3">
          <button className="rounded-control bg-surface-raised px-gap-4 py-2 text-sm hover:bg-slate-600" onClick={() => void reset()} data-testid="reset-config">
            {t("config.reset_default")}
          </button>
          <button className="rounded-control bg-primary-strong px-gap-4 py-2 text-sm font-medium text-white hover:bg-primary-deep" onClick={() => void save()} data-testid="save-config-page">
            {t("config.save_config")}
          </button>
        </div>
      </div>
    </div>
  );
}
