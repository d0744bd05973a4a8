// The add-channel dialog: choose a channel kind, enter its values, then add
// it the way its table entry says (plug-in install, configuration write,
// interactive log-in in a terminal, or the tool's "channels add"). The
// values typed here are credentials: they go only to the back-end command
// and never into a toast, a report, an analytics event, storage or the
// console.

import { useState } from "react";
import { ExternalLink, Eye, EyeOff, Loader2, TriangleAlert, X } from "lucide-react";
import { openUrl } from "@/bridge";
import { Modal } from "@/components/Modal";
import { toast } from "@/components/toast";
import { APP_CONFIG } from "@/config/app-config";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";
import { readCachedDeployConfig } from "@/features/remote-config";
import { useI18n, useT } from "@/i18n";
import { call, errorText } from "@/api";
import { ChannelLogo } from "./ChannelLogo";
import {
  availableChannels,
  buildFlags,
  cliName,
  docUrls,
  isFormComplete,
  resolvePluginPlan,
  type ChannelSpec,
  type FormValues,
} from "./channelTable";

type Code = keyof typeof EventCode;
const code = (name: string): number | undefined => EventCode[name as Code];
const clickCode = (spec: ChannelSpec) => code(`CHANNEL_CLICK_${spec.id.toUpperCase()}`);
const successCode = (spec: ChannelSpec) => code(`CHANNEL_ADD_${spec.id.toUpperCase()}_SUCCESS`);
const failCode = (spec: ChannelSpec) => code(`CHANNEL_ADD_${spec.id.toUpperCase()}_FAIL`);

function report(...codes: (number | undefined)[]) {
  for (const c of codes) if (c !== undefined) reportEvent(c);
}

// Whether a localised documentation page answers, per address, for the life of the page script.
const reachable = new Map<string, boolean>();
export function resetDocReachability(): void {
  reachable.clear();
}

// The tool's plug-in list is passed on as the tool printed it; only `plugins[].id` is read.
interface PluginList {
  plugins?: unknown;
}

async function pluginInstalled(pluginId: string): Promise<boolean> {
  try {
    const list = (await call("list_plugins")) as PluginList | null;
    const plugins: unknown[] = Array.isArray(list?.plugins) ? list.plugins : [];
    return plugins.some((p) => (p as { id?: unknown } | null)?.id === pluginId);
  } catch {
    return false;
  }
}

export interface AddChannelDialogProps {
  open: boolean;
  onClose: () => void;
  /** Called with the added entry's table id. */
  onAdded: (id: string) => void;
  v2Homepage?: boolean;
}

export function AddChannelDialog({ open, onClose, onAdded, v2Homepage = false }: AddChannelDialogProps) {
  const t = useT();
  const { language } = useI18n();
  const [selected, setSelected] = useState<ChannelSpec | null>(null);
  const [values, setValues] = useState<FormValues>({});
  const [reveal, setReveal] = useState<Record<string, boolean>>({});
  const [installingPlugin, setInstallingPlugin] = useState(false);
  const [adding, setAdding] = useState(false);
  const [checkingDocs, setCheckingDocs] = useState(false);
  const busy = installingPlugin || adding;

  const reset = () => {
    setSelected(null);
    setValues({});
    setReveal({});
    setInstallingPlugin(false);
    setAdding(false);
  };
  const close = () => {
    reset();
    onClose();
  };

  const choose = (spec: ChannelSpec) => {
    if (spec.comingSoon) return;
    setSelected(spec);
    setValues({});
    setReveal({});
    report(clickCode(spec));
  };

  const finish = (spec: ChannelSpec) => {
    close();
    onAdded(spec.id);
  };

  const add = async () => {
    const spec = selected;
    if (!spec || busy || !isFormComplete(spec, values)) return;
    const entered = { ...values };

    let version: string | null = null;
    try {
      const v = await call("get_korvex_version", { korvexBin: null });
      if (typeof v === "string") version = v;
    } catch {
      version = null;
    }
    const plan = resolvePluginPlan(spec, readCachedDeployConfig().plugins?.[spec.id], version);

    if (plan.needInstall && plan.package) {
      setInstallingPlugin(true);
      const present = plan.pluginId ? await pluginInstalled(plan.pluginId) : false;
      if (!present) {
        try {
          await call("install_channel_plugin", { package: plan.package });
          toast.success(t("channels.plugin_installed"));
          reportEvent(EventCode.CHANNEL_PLUGIN_INSTALL_SUCCESS);
          trackEvent("channel_action", { action: "plugin_install", channel_id: spec.id, status: "success" });
        } catch (e) {
          const error = errorText(e);
          toast.error(t("channels.plugin_install_failed", { error }));
          reportEvent(EventCode.CHANNEL_PLUGIN_INSTALL_FAIL);
          trackEvent("channel_action", { action: "plugin_install", channel_id: spec.id, status: "fail", error });
          setInstallingPlugin(false);
          return;
        }
      }
      setInstallingPlugin(false);
    }

    setAdding(true);
    if (spec.loginRequired) {
      try {
        const pluginId = plan.pluginId ?? spec.pluginId;
        if (pluginId) {
          await call("enable_channel_plugin", { id: pluginId });
          trackEvent("channel_action", { action: "plugin_enable", channel_id: spec.id, status: "success" });
        }
        if (spec.configWrite) {
          await call("write_channel_config", { channel: cliName(spec), config: spec.configWrite(entered) });
          trackEvent("channel_action", { action: "config_write", channel_id: spec.id, status: "success" });
        }
        await call("launch_channel_login", { channel: cliName(spec) });
        toast.info(t("channels.qr_login_launched"));
        report(EventCode.CHANNEL_ADD_SUCCESS, successCode(spec));
        trackEvent("channel_action", { action: "login", channel_id: spec.id, status: "success" });
        finish(spec);
      } catch (e) {
        const error = errorText(e);
        toast.error(t("channels.qr_login_failed", { error }));
        report(EventCode.CHANNEL_ADD_FAIL, failCode(spec));
        trackEvent("channel_action", { action: "login", channel_id: spec.id, status: "fail", error });
      }
      setAdding(false);
      return;
    }

    try {
      if (spec.configWrite) {
        await call("write_channel_config", { channel: spec.id, config: spec.configWrite(entered) });
      } else {
        await call("add_channel", { channel: cliName(spec), flags: buildFlags(spec, entered) });
      }
      toast.success(t("channels.added_success", { channel: t(spec.nameKey) }));
      report(EventCode.CHANNEL_ADD_SUCCESS, successCode(spec));
      trackEvent("channel_action", { action: "add", channel_id: spec.id, status: "success" });
      finish(spec);
    } catch (e) {
      const error = errorText(e);
      toast.error(t("channels.added_failed", { error }));
      report(EventCode.CHANNEL_ADD_FAIL, failCode(spec));
      trackEvent("channel_action", { action: "add", channel_id: spec.id, status: "fail", error });
    }
    setAdding(false);
  };

  const docsOrigin = APP_CONFIG.website.korvexDocsUrl;
  const openDocs = async (spec: ChannelSpec) => {
    if (!docsOrigin) return;
    const { localized, plain } = docUrls(docsOrigin, spec.docPath, language || "en");
    if ((language || "en") === "en") return void openUrl(plain).catch(() => {});
    const known = reachable.get(localized);
    if (known !== undefined) return void openUrl(known ? localized : plain).catch(() => {});
    setCheckingDocs(true);
    let target = plain;
    try {
      const ok = await call("check_url_reachable", { url: localized });
      reachable.set(localized, ok === true);
      if (ok === true) target = localized;
    } catch {
      target = plain;
    }
    setCheckingDocs(false);
    void openUrl(target).catch(() => {});
  };

  const complete = isFormComplete(selected, values);
  const inputClass =
    "w-full rounded-md border border-line bg-black/20 px-3 py-2 text-sm text-ink placeholder:text-ink-faint focus:border-primary focus:outline-none";

  return (
    <Modal
      open={open}
      onClose={close}
      className={`w-[560px] max-w-[92vw] rounded-panel border border-line bg-surface p-6 ${v2Homepage ? "v2" : ""}`}
      labelledBy="add-channel-title"
      testId="add-channel"
    >
      <button
        type="button"
        aria-label={t("common.close")}
        title={t("common.close")}
        onClick={close}
        className="absolute right-3 top-3 flex h-8 w-8 items-center justify-center rounded-control text-ink-muted transition-colors hover:bg-white/10 hover:text-ink"
        data-testid="add-channel-close"
      >
        <X size={16} />
      </button>
      {selected === null ? (
        <>
          <h3 id="add-channel-title" className="mb-4 pr-8 text-base font-semibold text-ink">
            {t("channels.select_channel")}
          </h3>
          <div className="grid grid-cols-2 gap-3">
            {availableChannels(APP_CONFIG.edition).map((spec) => (
              <button
                key={spec.id}
                type="button"
                disabled={spec.comingSoon}
                onClick={() => choose(spec)}
                data-testid={`choose-${spec.id}`}
                className={`flex items-start gap-3 rounded-card border border-line bg-black/10 p-3 text-left transition ${
                  spec.comingSoon ? "cursor-not-allowed opacity-50" : "hover:border-primary hover:bg-white/5"
                }`}
              >
                <ChannelLogo spec={spec} id={spec.id} size={36} grey={spec.comingSoon} />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="truncate text-sm font-medium text-ink">{t(spec.nameKey)}</span>
                    {spec.comingSoon && (
                      <span className="rounded bg-slate-600 px-1.5 py-0.5 text-[10px] text-slate-100">{t("channels.coming_soon")}</span>
                    )}
                  </div>
                  <div className="mt-0.5 line-clamp-2 text-xs text-ink-muted">{t(spec.descKey)}</div>
                </div>
              </button>
            ))}
          </div>
        </>
      ) : (
        <>
          <button
            type="button"
            className="mb-3 text-xs text-ink-muted hover:text-ink"
            onClick={() => setSelected(null)}
            disabled={busy}
            data-testid="add-channel-back"
          >
            {"← "}
            {t("channels.back_to_select")}
          </button>
          <div className="mb-4 flex items-center gap-3 pr-8">
            <ChannelLogo spec={selected} id={selected.id} size={36} />
            <h3 id="add-channel-title" className="text-base font-semibold text-ink">
              {t("channels.configure_channel", { channel: t(selected.nameKey) })}
            </h3>
          </div>
          {selected.plugin && (
            <div className="mb-4 flex items-start gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-300">
              <TriangleAlert size={14} className="mt-0.5 shrink-0" />
              <span>{t("channels.plugin_required", { plugin: selected.plugin })}</span>
            </div>
          )}
          {selected.fields.length === 0 ? (
            <p className="mb-4 text-sm text-ink-muted">
              {t(selected.loginRequired ? "channels.login_required_desc" : "channels.no_config_needed")}
            </p>
          ) : (
            <div className="mb-4 flex flex-col gap-3">
              {selected.fields.map((f) => (
                <label key={f.key} className="flex flex-col gap-1.5">
                  <span className="text-xs font-medium text-ink">
                    {t(f.labelKey)}
                    {f.required && <span className="ml-0.5 text-red-500">*</span>}
                  </span>
                  <div className="relative">
                    <input
                      className={`${inputClass} ${f.secret ? "pr-9" : ""}`}
                      type={f.secret && !reveal[f.key] ? "password" : "text"}
                      autoComplete="off"
                      spellCheck={false}
                      placeholder={f.placeholderKey ? t(f.placeholderKey) : ""}
                      value={values[f.key] ?? ""}
                      onChange={(e) => setValues((v) => ({ ...v, [f.key]: e.target.value }))}
                      data-testid={`field-${f.key}`}
                    />
                    {f.secret && (
                      <button
                        type="button"
                        className="absolute inset-y-0 right-0 flex w-9 items-center justify-center text-ink-muted hover:text-ink"
                        onClick={() => setReveal((r) => ({ ...r, [f.key]: !r[f.key] }))}
                        aria-label={t(f.labelKey)}
                        aria-pressed={reveal[f.key] === true}
                        data-testid={`reveal-${f.key}`}
                      >
                        {reveal[f.key] ? <EyeOff size={15} /> : <Eye size={15} />}
                      </button>
                    )}
                  </div>
                </label>
              ))}
            </div>
          )}
          <button
            type="button"
            className="mb-5 flex items-center gap-1.5 text-xs text-primary-ink hover:underline disabled:opacity-50"
            disabled={checkingDocs || !docsOrigin}
            onClick={() => void openDocs(selected)}
            data-testid="channel-docs"
          >
            {checkingDocs ? <Loader2 size={13} className="animate-spin" /> : <ExternalLink size={13} />}
            {t("channels.view_docs")}
          </button>
          <div className="flex justify-end gap-2">
            <button
              type="button"
              className="rounded-md border border-line px-4 py-2 text-sm text-ink-muted hover:text-ink disabled:opacity-50"
              disabled={busy}
              onClick={close}
              data-testid="channel-cancel"
            >
              {t("common.cancel")}
            </button>
            <button
              type="button"
              className="flex items-center gap-1.5 rounded-md bg-gradient-to-r from-accent-from to-accent-to px-4 py-2 text-sm font-medium text-white disabled:opacity-50"
              disabled={busy || !complete}
              onClick={() => void add()}
              data-testid="channel-submit"
            >
              {busy && <Loader2 size={14} className="animate-spin" />}
              {installingPlugin ? t("channels.installing_plugin") : adding ? t("channels.adding") : t("channels.add_channel")}
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
