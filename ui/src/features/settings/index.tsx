// The settings screen: start at login, close to the tray, promotional popups,
// automatic update checks and a button that checks for an update at once.
// Every switch writes its preference at once; every failure is silent.

import { ArrowLeft, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useNavigate } from "@/router/router";
import { autostart } from "@/bridge";
import { hasFeature } from "@/config/app-config";
import { AUTO_UPDATE_KEY, autoUpdateEnabled, pageStorage } from "@/features/upgrade/logic";
import { useUpgradeStore } from "@/features/upgrade";
import { useT, type MessageKey } from "@/i18n";
import { call } from "@/api";

function Toggle({ on, disabled, onChange, label }: { on: boolean; disabled: boolean; onChange: (v: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!on)}
      className={`relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
        on ? "bg-success" : "bg-surface-raised"
      }`}
    >
      <span
        className={`absolute top-0.5 left-0.5 h-5 w-5 rounded-full bg-white shadow transition-transform ${on ? "translate-x-5" : ""}`}
      />
    </button>
  );
}

function Row({ title, desc, children, testId }: { title: MessageKey; desc: MessageKey; children: React.ReactNode; testId: string }) {
  const t = useT();
  return (
    <div className="flex items-center gap-gap-4 py-gap-4" data-testid={testId}>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium text-ink">{t(title)}</div>
        <div className="mt-gap-1 text-xs text-ink-muted">{t(desc)}</div>
      </div>
      {children}
    </div>
  );
}

export function SettingsPage() {
  const t = useT();
  const navigate = useNavigate();
  const [loaded, setLoaded] = useState(false);
  const [startAtLogin, setStartAtLogin] = useState(false);
  const [closeToTray, setCloseToTray] = useState(false);
  const [newsPush, setNewsPush] = useState(true);
  const [autoUpdate, setAutoUpdate] = useState(() => autoUpdateEnabled());
  const phase = useUpgradeStore((s) => s.upgradePhase);
  const checkForUpdate = useUpgradeStore((s) => s.checkForUpdate);

  useEffect(() => {
    let alive = true;
    Promise.all([autostart.isEnabled(), call("get_app_settings")])
      .then(([login, settings]) => {
        if (!alive) return;
        setStartAtLogin(Boolean(login));
        setCloseToTray(Boolean(settings?.close_to_tray));
        setNewsPush(Boolean(settings?.news_push_enabled));
      })
      .catch(() => {})
      .finally(() => alive && setLoaded(true));
    return () => {
      alive = false;
    };
  }, []);

  // Shows the new value at once and puts the old one back when the write fails.
  const change = (set: (v: boolean) => void, old: boolean, value: boolean, write: () => Promise<unknown>) => {
    set(value);
    write().catch(() => set(old));
  };

  const changeAutoUpdate = (value: boolean) => {
    setAutoUpdate(value);
    try {
      pageStorage()?.setItem(AUTO_UPDATE_KEY, value ? "1" : "0");
    } catch {
      // storage refused: the switch still shows the choice for this visit
    }
  };

  const checking = phase === "checking";
  return (
    <div className="mx-auto flex max-w-[720px] flex-col gap-gap-4 p-gap-6" data-testid="settings-page">
      <button type="button" className="flex w-fit items-center gap-gap-1 text-sm text-ink-muted hover:text-ink" onClick={() => navigate(-1)}>
        <ArrowLeft className="h-4 w-4" aria-hidden />
        {t("common.back")}
      </button>
      <div>
        <h1 className="text-2xl font-semibold text-ink">{t("settings.title")}</h1>
        <p className="mt-gap-1 text-sm text-ink-muted">{t("settings.subtitle")}</p>
      </div>
      <section className="rounded-card border border-line bg-surface px-gap-6 py-gap-4">
        <h2 className="text-base font-semibold text-ink">{t("settings.general")}</h2>
        <p className="mt-gap-1 text-xs text-ink-muted">{t("settings.general_desc")}</p>
        <div className="mt-gap-2 divide-y divide-line">
          <Row title="settings.autostart" desc="settings.autostart_desc" testId="settings-autostart">
            <Toggle
              label={t("settings.autostart")}
              on={startAtLogin}
              disabled={!loaded}
              onChange={(v) => change(setStartAtLogin, startAtLogin, v, () => (v ? autostart.enable() : autostart.disable()))}
            />
          </Row>
          <Row title="settings.close_to_tray" desc="settings.close_to_tray_desc" testId="settings-close-to-tray">
            <Toggle
              label={t("settings.close_to_tray")}
              on={closeToTray}
              disabled={!loaded}
              onChange={(v) => change(setCloseToTray, closeToTray, v, () => call("set_app_setting", { key: "close_to_tray", value: v }))}
            />
          </Row>
          <Row title="settings.news_push" desc="settings.news_push_desc" testId="settings-news-push">
            <Toggle
              label={t("settings.news_push")}
              on={newsPush}
              disabled={!loaded}
              onChange={(v) => change(setNewsPush, newsPush, v, () => call("set_app_setting", { key: "news_push_enabled", value: v }))}
            />
          </Row>
          {hasFeature("vinfoUpdate") && (
            <Row title="settings.auto_update" desc="settings.auto_update_desc" testId="settings-auto-update">
              <button
                type="button"
                disabled={checking}
                onClick={() => void checkForUpdate(true)}
                data-testid="settings-check-update"
                className="flex shrink-0 items-center gap-gap-2 rounded-control border border-line-strong px-gap-3 py-gap-1 text-xs text-ink hover:bg-hover disabled:cursor-not-allowed disabled:opacity-60"
              >
                {checking && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />}
                {t("settings.check_update")}
              </button>
              <Toggle label={t("settings.auto_update")} on={autoUpdate} disabled={!loaded} onChange={changeAutoUpdate} />
            </Row>
          )}
        </div>
      </section>
    </div>
  );
}
