// The deploy wizard's page: six steps from a bare machine to a running gateway.

import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { useLocation, useNavigate } from "@/router/router";
import { ArrowLeft, CheckCircle2, ChevronDown, Copy, Eye, EyeOff, ExternalLink, Loader2 } from "lucide-react";
import { Modal } from "@/components/Modal";
import { PortField, PortRangeError } from "@/components/PortField";
import { portOf } from "@/lib/port";
import { useI18n } from "@/i18n";
import { createDeployController } from "./flow";
import { formatSpeed } from "./model";
import { cdnNoteShown, cdnTimesFaster } from "./packages";
import { copySupportContact, guideUrl, hasGuide, pageDeployIO, pageProviders, pageWorkspacePath, supportContact } from "./page";
import {
  Card,
  CdnNote,
  EnvGrid,
  InstallPathForm,
  KeyField,
  LabelledBar,
  LogBox,
  ProgressBar,
  Spinner,
  StepBar,
  StepCard,
  textOf,
  useIdleAnimation,
} from "./parts";
import { createDeployStore, type DeployState } from "./store";
import "./deploy.css";

const primaryButton =
  "inline-flex items-center justify-center gap-gap-2 rounded-control bg-gradient-to-r from-accent-from to-accent-to px-gap-6 py-gap-2 text-sm font-semibold text-white shadow disabled:cursor-not-allowed disabled:opacity-50";
const secondaryButton =
  "inline-flex items-center justify-center gap-gap-2 rounded-control border border-line-strong bg-surface-raised px-gap-4 py-gap-2 text-sm text-ink hover:bg-hover disabled:cursor-not-allowed disabled:opacity-50";

/** The wizard; each arrival at its address (the menu's Redeploy included, on
 * the wizard itself) starts a fresh one. */
export function DeployWizard() {
  return <DeployWizardRun key={useLocation().key} />;
}

function DeployWizardRun() {
  const navigate = useNavigate();
  const [{ store, wizard }] = useState(() => {
    const s = createDeployStore();
    return { store: s, wizard: createDeployController(s, pageDeployIO((to) => navigate(to))) };
  });
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);

  useEffect(() => {
    void wizard.open();
    return () => wizard.close();
  }, [wizard]);

  return <WizardView state={state} wizard={wizard} onHome={() => navigate("/")} onDashboard={() => navigate("/dashboard")} />;
}

type Wizard = ReturnType<typeof createDeployController>;

export function WizardView({ state: s, wizard, onHome, onDashboard }: { state: DeployState; wizard: Wizard; onHome(): void; onDashboard(): void }) {
  const { t } = useI18n();
  const idle = s.runStatus === "idle";
  const anim = useIdleAnimation(idle);
  const running = s.runStatus === "running";
  const configShown = s.currentStep === 4 && s.stepStatus[4] === "running" && running;
  const cancelShown = running && s.currentStep <= 3 && !configShown;
  const cancelEnabled = running && (s.cleanupVisible || s.currentStep <= 2);
  const bottomBar = idle || configShown || cancelShown;

  return (
    <div className="flex h-full min-h-0 flex-col text-ink" data-testid="deploy-wizard" data-run-status={s.runStatus}>
      <header className="shrink-0 space-y-gap-3 border-b border-line px-gap-6 pb-gap-3 pt-gap-3">
        <button type="button" className="inline-flex items-center gap-gap-1 text-sm text-ink-muted hover:text-ink" onClick={onHome} data-testid="deploy-back">
          <ArrowLeft className="h-4 w-4" />
          {t("deploy.nav_back_home")}
        </button>
        <StepBar stepStatus={s.stepStatus} currentStep={s.currentStep} idle={idle} idleActive={anim.active} litArrow={anim.litArrow} />
        {s.progressVisible && (
          <div>
            <div className="mb-gap-1 flex justify-between text-xs text-ink-muted">
              <span>{t("deploy.progress_overall")}</span>
              <span data-testid="deploy-overall-text">{Math.round(s.overallPercent)}%</span>
            </div>
            <ProgressBar percent={s.overallPercent} testId="deploy-overall" tone={s.runStatus === "success" ? "success" : "primary"} />
          </div>
        )}
      </header>

      <main className="min-h-0 flex-1 space-y-gap-4 overflow-y-auto px-gap-6 py-gap-4">
        {s.cleanupVisible && (
          <Card testId="deploy-cleanup">
            <div className="mb-gap-2 flex items-center gap-gap-2">
              <Spinner />
              <span className="text-sm font-semibold">{t("deploy.cleanup_title")}</span>
            </div>
            {s.cleanupMessage && <p className="mb-gap-2 text-xs text-ink-muted">{textOf(t, s.cleanupMessage)}</p>}
            <LogBox lines={s.deployLogLines} />
          </Card>
        )}

        {running && s.currentStep === 1 && !s.cleanupVisible && <EnvGrid items={s.envItems} />}

        {running && s.currentStep === 2 && (
          <StepCard testId="deploy-download-card" title={t(s.statusKey || "deploy.download_fetching_manifest")}>
            {s.speedText && (
              <>
                <div className="text-xs text-ink-muted" data-testid="deploy-speed">
                  {t("deploy.download_realtime_speed", { speed: s.speedText })}
                </div>
                <LabelledBar label={t("deploy.download_progress")} percent={s.downloadPercent} testId="deploy-download-progress" />
              </>
            )}
            {s.network && cdnNoteShown(s.network, s.statusKey) && (
              <CdnNote speed={formatSpeed(s.network.cdnSpeedKbps)} times={cdnTimesFaster(s.network.officialSpeedKbps, s.network.cdnSpeedKbps)} />
            )}
          </StepCard>
        )}

        {running && s.currentStep === 3 && (
          <StepCard testId="deploy-install-card" title={t(s.statusKey || "deploy.install_in_progress")}>
            {s.extractionPercent > 0 && <LabelledBar label={t("deploy.extraction_progress")} percent={s.extractionPercent} testId="deploy-extraction" />}
          </StepCard>
        )}

        {idle && (
          <InstallPathForm
            installPath={s.installPath}
            free={s.diskInfo.free}
            total={s.diskInfo.total}
            error={s.diskError}
            onEdit={wizard.editInstallPath}
            onBlur={wizard.blurInstallPath}
            onPick={() => void wizard.pickFolder()}
          />
        )}

        {configShown && <ConfigForm s={s} wizard={wizard} />}

        {running && s.currentStep === 5 && (
          <StepCard testId="deploy-health-card" title={t("deploy.health_title")}>
            <p className="text-xs text-ink-muted">{t("deploy.health_verifying")}</p>
          </StepCard>
        )}

        {running && s.currentStep === 6 && <StepCard testId="deploy-finalizing-card" title={t(s.statusKey || "deploy.completion_finalizing")} />}

        {s.runStatus === "success" && <CompletionCard s={s} onDashboard={onDashboard} />}
      </main>

      {bottomBar && (
        <footer className="flex shrink-0 items-center justify-end gap-gap-3 border-t border-line px-gap-6 py-gap-3" data-testid="deploy-bottom-bar">
          {idle && (
            <button type="button" className={primaryButton} onClick={wizard.start} disabled={s.installPath.trim() === ""} data-testid="deploy-start">
              {t("deploy.action_start")}
            </button>
          )}
          {configShown && (
            <>
              <button type="button" className={secondaryButton} onClick={wizard.skipConfig} disabled={s.configLocked} data-testid="deploy-skip">
                {t("deploy.action_skip_config")}
              </button>
              <button type="button" className={primaryButton} onClick={wizard.confirmConfig} disabled={s.configLocked || portOf(s.portText) === null} data-testid="deploy-confirm">
                {s.submitting && <Loader2 className="h-4 w-4 animate-spin" />}
                {s.submitting ? t("deploy.action_configuring") : t("deploy.action_confirm_config")}
              </button>
            </>
          )}
          {cancelShown && (
            <button type="button" className={secondaryButton} onClick={wizard.cancel} disabled={!cancelEnabled} data-testid="deploy-cancel">
              {t("deploy.action_cancel")}
            </button>
          )}
        </footer>
      )}

      <FailureDialog s={s} open={s.runStatus === "failed" && !s.networkErrorVisible} onClose={wizard.closeFailure} onRetry={wizard.retry} />
      <NetworkDialog open={s.networkErrorVisible} onClose={wizard.closeNetworkDialog} onRetest={wizard.retest} />
      <SecurityNotice open={s.securityVisible} onCancel={wizard.securityCancel} onContinue={wizard.securityContinue} />
    </div>
  );
}

function ConfigForm({ s, wizard }: { s: DeployState; wizard: Wizard }) {
  const { t } = useI18n();
  const providers = pageProviders();
  const locked = s.configLocked;
  return (
    <Card testId="deploy-config-form">
      <h2 className="mb-gap-4 text-base font-semibold">{t("deploy.config_title")}</h2>
      <div className="space-y-gap-4">
        <div>
          <div className="mb-gap-2 flex items-center justify-between">
            <label className="text-sm font-medium" htmlFor="deploy-provider">
              {t("deploy.config_ai_provider")}
            </label>
            {hasGuide() && (
              <button
                type="button"
                className="inline-flex items-center gap-gap-1 text-xs text-primary-ink hover:underline"
                onClick={() => guideUrl("#ai-config")}
                data-testid="deploy-tutorial"
              >
                {t("deploy.config_apply_tutorial")}
                <ExternalLink className="h-3 w-3" />
              </button>
            )}
          </div>
          <div className="relative">
            <select
              id="deploy-provider"
              data-testid="deploy-provider"
              className="w-full appearance-none rounded-control border border-line bg-surface-raised py-gap-2 pl-gap-3 pr-gap-8 text-sm text-ink outline-none [color-scheme:dark] focus:border-primary disabled:opacity-60"
              value={s.selectedProviderId}
              disabled={locked}
              onChange={(e) => wizard.selectProvider(e.target.value)}
            >
              {providers.map((p) => (
                <option key={p.id} value={p.id} className="bg-surface text-ink">
                  {t(p.nameKey)}
                </option>
              ))}
            </select>
            <ChevronDown className="pointer-events-none absolute right-gap-3 top-1/2 h-4 w-4 -translate-y-1/2 text-ink-muted" aria-hidden />
          </div>
          {s.selectedProviderId === "skip" ? (
            <p className="mt-gap-2 text-xs text-ink-muted">{t("deploy.config_skip_hint")}</p>
          ) : (
            <div className="mt-gap-3">
              <div className="mb-gap-1 text-sm font-medium">API Key</div>
              <KeyField value={s.apiKeyText} shown={s.showKey} onChange={wizard.setApiKey} onToggle={wizard.toggleShowKey} />
            </div>
          )}
        </div>
        <div>
          <label className="mb-gap-2 block text-sm font-medium" htmlFor="deploy-port">
            {t("deploy.config_gateway_port")}
          </label>
          <div className="flex items-center gap-gap-3">
            <PortField
              id="deploy-port"
              testId="deploy-port"
              className="w-32 rounded-control border border-line bg-surface-raised px-gap-3 py-gap-2 font-mono text-sm text-ink outline-none focus:border-primary"
              text={s.portText}
              disabled={locked}
              onText={(text) => void wizard.changePort(text)}
              onBlur={wizard.blurPort}
              withError={false}
            />
            <span className="text-xs" data-testid="deploy-port-status" aria-live="polite">
              {portOf(s.portText) === null ? (
                <PortRangeError />
              ) : s.portChecking ? (
                <span className="inline-flex items-center gap-gap-1 text-ink-muted">
                  <Spinner className="h-3 w-3" />
                  {t("deploy.config_port_checking")}
                </span>
              ) : s.portCheck ? (
                s.portCheck.available ? (
                  <span className="text-success">{t("deploy.config_port_available", { port: s.portText })}</span>
                ) : (
                  <span className="text-warning">{t("deploy.config_port_switched", { port: s.portCheck.suggested_port })}</span>
                )
              ) : null}
            </span>
          </div>
        </div>
      </div>
    </Card>
  );
}

function CompletionCard({ s, onDashboard }: { s: DeployState; onDashboard(): void }) {
  const { t } = useI18n();
  const address = `http://127.0.0.1:${s.gatewayPort}/`;
  return (
    <Card testId="deploy-complete" className="flex flex-col items-center text-center">
      <CheckCircle2 className="mb-gap-2 h-14 w-14 text-success" />
      <h2 className="mb-gap-4 text-lg font-semibold">{t("deploy.success_title")}</h2>
      <dl className="mb-gap-3 grid grid-cols-[auto_auto] gap-x-gap-3 gap-y-gap-2 text-left text-sm">
        <dt className="text-ink-muted">{t("deploy.success_gateway_addr")}</dt>
        <dd>
          <code className="rounded bg-surface-raised px-gap-2 py-0.5 font-mono text-xs" data-testid="deploy-gateway-address">
            {address}
          </code>
        </dd>
        <dt className="text-ink-muted">{t("deploy.success_workspace")}</dt>
        <dd>
          <code className="rounded bg-surface-raised px-gap-2 py-0.5 font-mono text-xs">{pageWorkspacePath()}</code>
        </dd>
      </dl>
      {s.gatewayResult?.running && (
        <p className="mb-gap-3 text-sm text-success" data-testid="deploy-gateway-running">
          {t("deploy.success_gateway_running")}
        </p>
      )}
      <div className="flex gap-gap-3">
        <button type="button" className={primaryButton} onClick={onDashboard} data-testid="deploy-open-console">
          {t("deploy.success_open_console")}
        </button>
        {s.selectedProviderId === "skip" && (
          <button type="button" className={secondaryButton} onClick={onDashboard} data-testid="deploy-configure-ai">
            {t("deploy.success_configure_ai")}
          </button>
        )}
      </div>
    </Card>
  );
}

function SupportContact() {
  const { t } = useI18n();
  const c = supportContact();
  // A build without a support address shows no contact line at all.
  if (c.value === "") return null;
  return (
    <div className="rounded-control border border-line bg-surface-raised/60 p-gap-3 text-sm">
      <p className="mb-gap-2 text-ink-muted">{t("deploy.failure_contact_support")}</p>
      <div className="flex items-center justify-between gap-gap-2">
        <span className="min-w-0 [overflow-wrap:anywhere]" data-testid="deploy-support-line">
          {c.kind === "email" ? t("customer_service.vip_email", { email: c.value }) : `QQ: ${c.value}`}
        </span>
        <button type="button" className={`${secondaryButton} shrink-0 !px-gap-3 !py-gap-1`} onClick={() => void copySupportContact(c.value, t)}>
          <Copy className="h-3.5 w-3.5" />
          {t("deploy.action_copy")}
        </button>
      </div>
      {c.workHours && <p className="mt-gap-2 text-xs text-ink-muted">{c.workHours}</p>}
      {c.note && <p className="mt-gap-1 text-xs text-ink-muted">{c.note}</p>}
    </div>
  );
}

function DialogFrame({ title, onClose, children, testId }: { title: string; onClose(): void; children: ReactNode; testId: string }) {
  const { t } = useI18n();
  return (
    <div className="w-[440px] max-w-[90vw] rounded-panel border border-line bg-surface p-gap-6 text-ink shadow-2xl" data-testid={testId}>
      <div className="mb-gap-3 flex items-start justify-between gap-gap-3">
        <h2 className="text-lg font-semibold" id={`${testId}-title`}>
          {title}
        </h2>
        <button type="button" className="rounded p-1 text-ink-muted hover:bg-hover hover:text-ink" onClick={onClose} title={t("deploy.dialog_close")} data-testid={`${testId}-close`}>
          ✕
        </button>
      </div>
      {children}
    </div>
  );
}

function FailureDialog({ s, open, onClose, onRetry }: { s: DeployState; open: boolean; onClose(): void; onRetry(): void }) {
  const { t } = useI18n();
  const [showLog, setShowLog] = useState(false);
  useEffect(() => {
    if (!open) setShowLog(false);
  }, [open]);
  return (
    <Modal open={open} onClose={onClose} labelledBy="deploy-failure-title">
      <DialogFrame title={t("deploy.failure_title")} onClose={onClose} testId="deploy-failure">
        <p className="mb-gap-4 text-sm text-ink-muted">{t("deploy.failure_message")}</p>
        {s.deployLogLines.length > 0 && (
          <div className="mb-gap-4">
            <button type="button" className="mb-gap-2 inline-flex items-center gap-gap-1 text-xs text-primary-ink hover:underline" onClick={() => setShowLog((v) => !v)} data-testid="deploy-failure-log-toggle">
              {showLog ? <EyeOff className="h-3.5 w-3.5" /> : <Eye className="h-3.5 w-3.5" />}
              {showLog ? t("deploy.failure_hide_log") : t("deploy.failure_show_log")}
            </button>
            {showLog && <LogBox lines={s.deployLogLines} />}
          </div>
        )}
        <SupportContact />
        <div className="mt-gap-4 flex justify-end">
          <button type="button" className={primaryButton} onClick={onRetry} data-testid="deploy-retry">
            {t("deploy.action_retry")}
          </button>
        </div>
      </DialogFrame>
    </Modal>
  );
}

function NetworkDialog({ open, onClose, onRetest }: { open: boolean; onClose(): void; onRetest(): void }) {
  const { t } = useI18n();
  return (
    <Modal open={open} onClose={onClose} labelledBy="deploy-network-title">
      <DialogFrame title={t("deploy.network_error_title")} onClose={onClose} testId="deploy-network">
        <p className="mb-gap-2 text-sm">{t("deploy.network_both_unreachable")}</p>
        <p className="mb-gap-4 text-sm text-ink-muted">{t("deploy.network_check_connection")}</p>
        <SupportContact />
        <div className="mt-gap-4 flex justify-end">
          <button type="button" className={primaryButton} onClick={onRetest} data-testid="deploy-retest">
            {t("deploy.action_retry_network")}
          </button>
        </div>
      </DialogFrame>
    </Modal>
  );
}

function SecurityNotice({ open, onCancel, onContinue }: { open: boolean; onCancel(): void; onContinue(): void }) {
  const { t } = useI18n();
  return (
    <Modal open={open} onClose={onCancel} zIndex={10000} labelledBy="deploy-security-title">
      <DialogFrame title={t("deploy.security_confirm_title")} onClose={onCancel} testId="deploy-security">
        <p className="mb-gap-4 text-sm text-ink-muted">{t("deploy.security_confirm_desc")}</p>
        <div className="flex justify-end gap-gap-3">
          <button type="button" className={secondaryButton} onClick={onCancel}>
            {t("common.cancel")}
          </button>
          <button type="button" className={primaryButton} onClick={onContinue} data-testid="deploy-security-ok">
            {t("deploy.security_confirm_ok")}
          </button>
        </div>
      </DialogFrame>
    </Modal>
  );
}
