// The wizard's building blocks: step bar, check grid, step cards, forms.

import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  AlertTriangle,
  Check,
  CheckCircle2,
  ChevronRight,
  Circle,
  Cloud,
  Cog,
  Download,
  Eye,
  EyeOff,
  FolderOpen,
  HeartPulse,
  Loader2,
  Package,
  Rocket,
  Search,
  X,
  XCircle,
} from "lucide-react";
import { useI18n, type DeployLogEvent } from "@/i18n";
import { DEPLOY_STEPS, formatSize, MIN_FREE_DISK_BYTES, type StepId, type StepStatus, type Text } from "./model";
import type { EnvItem } from "./store";

export type Translate = ReturnType<typeof useI18n>["t"];

/** The text of a key-or-literal, in the current language. */
export function textOf(t: Translate, x: Text): string {
  if ("text" in x) return x.text;
  return x.fallback !== undefined ? t(x.key, x.fallback, x.params ?? {}) : x.params ? t(x.key, x.params) : t(x.key);
}

export const Spinner = ({ className = "h-4 w-4" }: { className?: string }) => (
  <Loader2 className={`${className} animate-spin text-primary-ink`} aria-hidden />
);

const STEP_ICONS: Record<StepId, typeof Search> = { 1: Search, 2: Download, 3: Package, 4: Cog, 5: HeartPulse, 6: Rocket };

export function StepBar(props: {
  stepStatus: Record<StepId, StepStatus>;
  currentStep: StepId;
  idle: boolean;
  idleActive: number;
  litArrow: number | null;
}) {
  const { t } = useI18n();
  return (
    <ol className="flex items-center justify-between gap-1" data-testid="deploy-steps">
      {DEPLOY_STEPS.map((step, i) => {
        const status = props.stepStatus[step.id];
        const Icon = STEP_ICONS[step.id];
        const highlighted = props.idle ? props.idleActive === i : props.currentStep === step.id;
        const ring =
          status === "success"
            ? "border-success bg-success/15 text-success"
            : status === "failed"
              ? "border-danger bg-danger/15 text-danger"
              : highlighted
                ? "border-primary bg-primary/15 text-primary-ink"
                : "border-line-strong bg-surface text-ink-muted";
        return (
          <li key={step.id} className="flex min-w-0 flex-1 items-center gap-1" data-testid={`deploy-step-${step.id}`} data-status={status}>
            <div className="flex min-w-0 flex-1 flex-col items-center gap-1">
              <span className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-full border-2 transition-colors ${ring}`}>
                {status === "success" ? (
                  <Check className="h-4 w-4" />
                ) : status === "running" ? (
                  <Loader2 className="h-4 w-4 animate-spin" />
                ) : status === "failed" ? (
                  <X className="h-4 w-4" />
                ) : (
                  <Icon className={`h-4 w-4 ${props.idle && highlighted ? "deploy-spin-once" : ""}`} key={props.idle && highlighted ? "on" : "off"} />
                )}
              </span>
              <span
                className={`hv-phrases line-clamp-2 h-[2.5em] w-full break-words text-center text-xs leading-[1.25em] ${highlighted ? "font-semibold text-ink" : "text-ink-muted"}`}
                title={t(step.nameKey)}
              >
                {t(step.nameKey)}
              </span>
            </div>
            {i < DEPLOY_STEPS.length - 1 && (
              <ChevronRight
                className={`mb-8 h-4 w-4 shrink-0 transition-colors ${
                  (props.idle && props.litArrow === i) || (!props.idle && status === "success") ? "text-primary-ink" : "text-ink-faint"
                }`}
                aria-hidden
              />
            )}
          </li>
        );
      })}
    </ol>
  );
}

export function ProgressBar({ percent, testId, tone = "primary" }: { percent: number; testId?: string; tone?: "primary" | "success" }) {
  const p = Math.max(0, Math.min(100, percent));
  return (
    <div className="h-2 w-full overflow-hidden rounded-full bg-surface-raised" data-testid={testId} data-percent={Math.round(p)}>
      <div
        className={`h-full rounded-full transition-[width] duration-300 ${tone === "success" ? "bg-success" : "bg-gradient-to-r from-primary to-accent-to"}`}
        style={{ width: `${p}%` }}
      />
    </div>
  );
}

export function Card({ children, testId, className = "" }: { children: ReactNode; testId?: string; className?: string }) {
  return (
    <section className={`rounded-card border border-line bg-surface/70 p-gap-4 ${className}`} data-testid={testId}>
      {children}
    </section>
  );
}

/** The progress lines of the back end, newest at the bottom. */
export function LogBox({ lines }: { lines: readonly DeployLogEvent[] }) {
  const { deployLogText } = useI18n();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines]);
  return (
    <div
      ref={ref}
      className="max-h-[13.5em] overflow-y-auto rounded-control bg-black/60 p-gap-3 font-mono text-xs leading-[1.125em] text-ink-muted"
      data-testid="deploy-log"
    >
      {lines.map((l, i) => (
        <div key={i} className="whitespace-pre-wrap break-all">
          {deployLogText(l)}
        </div>
      ))}
    </div>
  );
}

const ENV_MARK: Record<EnvItem["status"], ReactNode> = {
  pending: <Circle className="h-4 w-4 text-ink-faint" />,
  running: <Spinner />,
  pass: <CheckCircle2 className="h-4 w-4 text-success" />,
  warn: <AlertTriangle className="h-4 w-4 text-warning" />,
  fail: <XCircle className="h-4 w-4 text-danger" />,
};

export function EnvGrid({ items }: { items: readonly EnvItem[] }) {
  const { t } = useI18n();
  return (
    <div className="grid grid-cols-3 gap-gap-3" data-testid="deploy-env-grid">
      {items.map((item) => (
        <div
          key={item.id}
          className="flex min-w-0 items-start gap-gap-2 rounded-control border border-line bg-surface/70 p-gap-3"
          data-testid={`deploy-env-${item.id}`}
          data-status={item.status}
        >
          <span className="mt-0.5 shrink-0">{ENV_MARK[item.status]}</span>
          <div className="min-w-0">
            <div className="truncate text-sm font-medium text-ink">{textOf(t, item.label)}</div>
            {item.detail && item.detail.length > 0 && (
              <div className="break-words text-xs text-ink-muted">{item.detail.map((d) => textOf(t, d)).join("")}</div>
            )}
          </div>
        </div>
      ))}
    </div>
  );
}

export function InstallPathForm(props: {
  installPath: string;
  free: number;
  total: number;
  error: Text | null;
  onEdit(value: string): void;
  onBlur(): void;
  onPick(): void;
}) {
  const { t } = useI18n();
  return (
    <Card testId="deploy-path-form">
      <label className="mb-gap-2 block text-sm font-medium text-ink" htmlFor="deploy-install-path">
        {t("deploy.form_install_path")}
      </label>
      <div className="flex gap-gap-2">
        <input
          id="deploy-install-path"
          data-testid="deploy-install-path"
          className="min-w-0 flex-1 rounded-control border border-line bg-surface-raised px-gap-3 py-gap-2 font-mono text-sm text-ink outline-none focus:border-primary"
          value={props.installPath}
          spellCheck={false}
          onChange={(e) => props.onEdit(e.target.value)}
          onBlur={props.onBlur}
        />
        <button
          type="button"
          className="flex shrink-0 items-center gap-gap-1 rounded-control border border-line bg-surface-raised px-gap-3 text-sm text-ink hover:bg-hover"
          onClick={props.onPick}
          title={t("deploy.form_select_dir")}
          data-testid="deploy-pick-folder"
        >
          <FolderOpen className="h-4 w-4" />
        </button>
      </div>
      <p className="mt-gap-2 text-xs text-ink-muted" data-testid="deploy-disk-space">
        {t("deploy.form_disk_space")} {t("deploy.form_disk_available", { used: formatSize(props.free), total: formatSize(props.total) })}
      </p>
      {props.error && (
        <p className="mt-gap-1 text-xs text-danger" data-testid="deploy-disk-error" role="alert">
          {textOf(t, props.error)}
        </p>
      )}
      <p className="mt-gap-2 text-xs text-ink-faint">{t("deploy.form_disk_hint", { size: formatSize(MIN_FREE_DISK_BYTES) })}</p>
    </Card>
  );
}

/** A step card: a spinner, the status text and whatever the step adds. */
export function StepCard({ testId, title, children }: { testId: string; title: string; children?: ReactNode }) {
  return (
    <Card testId={testId}>
      <div className="flex items-center gap-gap-3">
        <Spinner className="h-5 w-5 shrink-0" />
        <span className="text-sm font-medium text-ink" data-testid={`${testId}-status`}>
          {title}
        </span>
      </div>
      {children && <div className="mt-gap-3 space-y-gap-2">{children}</div>}
    </Card>
  );
}

export function LabelledBar({ label, percent, testId }: { label: string; percent: number; testId: string }) {
  return (
    <div>
      <div className="mb-gap-1 flex justify-between text-xs text-ink-muted">
        <span>{label}</span>
        <span data-testid={`${testId}-text`}>{Math.round(percent)}%</span>
      </div>
      <ProgressBar percent={percent} testId={testId} />
    </div>
  );
}

export function CdnNote({ speed, times }: { speed: string; times: number }) {
  const { t } = useI18n();
  return (
    <div className="flex items-start gap-gap-2 rounded-control border border-primary/30 bg-primary/10 p-gap-3 text-xs" data-testid="deploy-cdn-note">
      <Cloud className="mt-0.5 h-4 w-4 shrink-0 text-primary-ink" />
      <div>
        <div className="font-medium text-ink">{t("deploy.download_cdn_faster_tip", { speed, times })}</div>
        <div className="text-ink-muted">{t("deploy.download_cdn_enabled")}</div>
      </div>
    </div>
  );
}

export function KeyField(props: { value: string; shown: boolean; onChange(v: string): void; onToggle(): void }) {
  const { t } = useI18n();
  return (
    <div className="flex items-center gap-gap-2">
      <input
        type={props.shown ? "text" : "password"}
        autoComplete="off"
        spellCheck={false}
        className="min-w-0 flex-1 rounded-control border border-line bg-surface-raised px-gap-3 py-gap-2 font-mono text-sm text-ink outline-none focus:border-primary"
        placeholder={t("deploy.config_api_key_placeholder")}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        data-testid="deploy-api-key"
      />
      <button
        type="button"
        className="rounded-control border border-line bg-surface-raised p-gap-2 text-ink-muted hover:text-ink"
        onClick={props.onToggle}
        aria-label={props.shown ? "hide" : "show"}
      >
        {props.shown ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
      </button>
    </div>
  );
}

/** The idle animation: a highlight walks along the steps every 1.2 s. */
export function useIdleAnimation(idle: boolean) {
  const [active, setActive] = useState(0);
  const [litArrow, setLitArrow] = useState<number | null>(null);
  useEffect(() => {
    setActive(0);
    setLitArrow(null);
    if (!idle) return;
    let current = 0;
    let arrowTimer: ReturnType<typeof setTimeout> | undefined;
    const timer = setInterval(() => {
      const previous = current;
      current = (current + 1) % DEPLOY_STEPS.length;
      setActive(current);
      if (arrowTimer) clearTimeout(arrowTimer);
      const next = current;
      arrowTimer = setTimeout(() => setLitArrow(next === 0 ? null : previous), 600);
    }, 1200);
    return () => {
      clearInterval(timer);
      if (arrowTimer) clearTimeout(arrowTimer);
    };
  }, [idle]);
  return { active, litArrow };
}
