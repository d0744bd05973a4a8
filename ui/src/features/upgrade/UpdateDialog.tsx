// The update dialog over the main window: the offer, the download with its
// progress, the hand-over to the installer and failures. It has no close
// control: only its buttons leave it.

import { AlertCircle, ArrowUpCircle, CheckCircle2, Loader2 } from "lucide-react";
import { Modal } from "@/components/Modal";
import { APP_CONFIG } from "@/config/app-config";
import { useT } from "@/i18n";
import { formatBytes, releaseNoteLines } from "./logic";
import { updateDialogOpen, useUpgradeStore } from "./store";

const primaryButton =
  "whitespace-nowrap rounded-control bg-gradient-to-r from-accent-from to-accent-to px-gap-3 py-gap-2 text-sm font-semibold text-white hover:opacity-90";
const secondaryButton =
  "whitespace-nowrap rounded-control border border-line-strong px-gap-3 py-gap-2 text-sm text-ink hover:bg-hover";

export function UpdateDialog() {
  const t = useT();
  const s = useUpgradeStore();
  const open = updateDialogOpen(s);
  const notes = releaseNoteLines(s.releaseNotes);
  const speed = s.downloadSpeed > 0 ? ` · ${(s.downloadSpeed / 1024).toFixed(1)} MB/s` : "";

  return (
    <Modal
      open={open}
      onClose={() => {}}
      closeOnBackdrop={false}
      closeOnEscape={false}
      zIndex={10000}
      labelledBy="update-dialog-title"
      testId="update-dialog"
      className="update-dialog-in w-[calc(100vw-48px)] max-w-[600px] rounded-panel border border-line bg-surface p-gap-6 text-ink shadow-2xl"
    >
      {s.upgradePhase === "prompt" && (
        <div className="flex flex-col gap-gap-4" data-testid="update-prompt">
          <div className="flex items-center gap-gap-3">
            <ArrowUpCircle className="h-8 w-8 shrink-0 text-primary-ink" aria-hidden />
            <div className="min-w-0">
              <h2 id="update-dialog-title" className="text-lg font-semibold">
                {t("upgrade.new_version")}
              </h2>
              <p className="text-sm text-ink-muted">
                {t("upgrade.optional_desc", { version: s.remoteVersion, productName: APP_CONFIG.brand.productName })}
              </p>
            </div>
          </div>
          <div className="flex items-center justify-center gap-gap-3 rounded-card bg-app/60 py-gap-3 font-mono text-sm">
            <span className="text-ink-muted">v{s.localVersion}</span>
            <span className="text-ink-faint">→</span>
            <span className="font-semibold text-success">v{s.remoteVersion}</span>
          </div>
          {notes.length > 0 && (
            <div>
              <h3 className="mb-gap-2 text-sm font-medium text-ink-muted">{t("upgrade.changelog")}</h3>
              <ul className="max-h-[160px] overflow-y-auto rounded-card border border-line p-gap-3 text-sm" data-testid="update-notes">
                {notes.map((line, i) => (
                  <li key={i} className="flex gap-gap-2 break-words">
                    <span className="text-ink-faint">•</span>
                    <span className="min-w-0">{line}</span>
                  </li>
                ))}
              </ul>
            </div>
          )}
          <div className="flex flex-wrap items-center justify-end gap-gap-2">
            <button
              type="button"
              className="mr-auto whitespace-nowrap text-xs text-ink-muted underline-offset-2 hover:underline"
              onClick={s.skipVersion}
              data-testid="update-skip-version"
            >
              {t("upgrade.skip_version")}
            </button>
            <div className="ml-auto flex gap-gap-2">
              <button type="button" className={secondaryButton} onClick={s.skipUpgrade} data-testid="update-skip">
                {t("upgrade.skip")}
              </button>
              <button type="button" className={primaryButton} onClick={() => void s.startUpgrade()}>
                {t("upgrade.upgrade_now")}
              </button>
            </div>
          </div>
        </div>
      )}

      {s.upgradePhase === "downloading" && (
        <div className="flex flex-col gap-gap-4" data-testid="update-downloading">
          <div className="flex items-center gap-gap-3">
            <Loader2 className="h-7 w-7 shrink-0 animate-spin text-primary-ink" aria-hidden />
            <h2 id="update-dialog-title" className="text-lg font-semibold">
              {t("upgrade.downloading")}
            </h2>
          </div>
          <div className="h-2 overflow-hidden rounded-full bg-surface-raised" role="progressbar" aria-valuenow={s.downloadProgress} aria-valuemin={0} aria-valuemax={100}>
            <div
              className="h-full rounded-full bg-gradient-to-r from-accent-from to-accent-to transition-[width] duration-200"
              style={{ width: `${Math.min(100, Math.max(0, s.downloadProgress))}%` }}
            />
          </div>
          <div className="flex justify-between text-xs text-ink-muted" data-testid="update-progress-line">
            <span>
              {formatBytes(s.downloadedBytes)} / {formatBytes(s.totalBytes)}
            </span>
            <span>
              {s.downloadProgress}%{speed}
            </span>
          </div>
          <p className="text-xs text-ink-muted">{t("upgrade.auto_install_note")}</p>
          <div className="flex justify-end">
            <button type="button" className={secondaryButton} onClick={() => void s.cancelUpgrade()}>
              {t("upgrade.cancel_download")}
            </button>
          </div>
        </div>
      )}

      {s.upgradePhase === "installing" && (
        <div className="flex flex-col items-center gap-gap-3 py-gap-4 text-center" data-testid="update-installing">
          <CheckCircle2 className="h-10 w-10 text-success" aria-hidden />
          <h2 id="update-dialog-title" className="text-lg font-semibold">
            {t("upgrade.download_complete")}
          </h2>
          <p className="text-sm text-ink-muted">{t("upgrade.installing_msg")}</p>
        </div>
      )}

      {s.upgradePhase === "error" && (
        <div className="flex flex-col gap-gap-4" data-testid="update-error">
          <div className="flex items-center gap-gap-3">
            <AlertCircle className="h-8 w-8 shrink-0 text-danger" aria-hidden />
            <h2 id="update-dialog-title" className="text-lg font-semibold">
              {t("upgrade.upgrade_failed")}
            </h2>
          </div>
          <p className="max-h-[160px] overflow-y-auto whitespace-pre-wrap break-words rounded-card bg-app/60 p-gap-3 text-sm text-ink-muted" data-testid="update-error-text">
            {s.errorMessage || t("common.unknown_error")}
          </p>
          <div className="flex justify-end gap-gap-2">
            <button type="button" className={secondaryButton} onClick={s.skipUpgrade}>
              {t("upgrade.skip_for_now")}
            </button>
            <button type="button" className={primaryButton} onClick={s.retryUpgrade}>
              {t("common.retry")}
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
