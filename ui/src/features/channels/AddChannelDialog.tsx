// The add-channel dialog: choose a channel kind, enter its values, then add
// it the way its table entry says. What it does is in the store (store.ts);
// the values typed here are credentials and go only to the back-end command.

import { useRef, useState, useSyncExternalStore } from "react";
import { ExternalLink, Eye, EyeOff, Loader2, TriangleAlert, X } from "lucide-react";
import { Modal } from "@/components/Modal";
import { APP_CONFIG } from "@/config/app-config";
import { useI18n, useT } from "@/i18n";
import { ChannelLogo } from "./ChannelLogo";
import { availableChannels } from "./channelTable";
import { canSubmit, createAddChannelStore, isBusy } from "./store";

export { resetDocReachability } from "./store";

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
  // The store reaches the page through the latest props and texts.
  const page = useRef({ t, language, onClose, onAdded });
  page.current = { t, language, onClose, onAdded };
  const [store] = useState(() =>
    createAddChannelStore({
      t: (key, params) => page.current.t(key, params),
      language: () => page.current.language,
      onClose: () => page.current.onClose(),
      onAdded: (id) => page.current.onAdded(id),
    }),
  );
  const s = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  const { selected, values, reveal, installingPlugin, adding, checkingDocs, close } = s;
  const busy = isBusy(s);
  const docsOrigin = APP_CONFIG.website.korvexDocsUrl;

  const complete = canSubmit(s);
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
                onClick={() => s.choose(spec)}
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
            onClick={s.back}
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
                      onChange={(e) => s.setValue(f.key, e.target.value)}
                      data-testid={`field-${f.key}`}
                    />
                    {f.secret && (
                      <button
                        type="button"
                        className="absolute inset-y-0 right-0 flex w-9 items-center justify-center text-ink-muted hover:text-ink"
                        onClick={() => s.toggleReveal(f.key)}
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
            onClick={() => void s.openDocs(selected)}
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
              disabled={!complete}
              onClick={() => void s.add()}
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
