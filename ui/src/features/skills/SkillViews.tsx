// The pieces of the skill market: a result card, a list row, the risk notice
// and the rendered readme.

import { memo, useMemo, useState, type MouseEvent } from "react";
import { AlertTriangle, Download, Puzzle } from "lucide-react";
import { Modal } from "@/components/Modal";
import { openUrl } from "@/bridge";
import { useT } from "@/i18n";
import { formatCount } from "./format";
import { renderReadme } from "./markdown";
import "./readme.css";
import type { SkillSummary } from "./types";

function SkillIcon({ size = 18 }: { size?: number }) {
  return (
    <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-primary/15 text-primary-ink">
      <Puzzle size={size} />
    </div>
  );
}

function VersionBadge({ version }: { version: string | null }) {
  if (!version) return null;
  return <span className="shrink-0 rounded bg-surface-raised px-1.5 py-0.5 text-[10px] text-ink-muted">v{version}</span>;
}

function Downloads({ count }: { count: number | null }) {
  if (!count || count <= 0) return null;
  return (
    <span className="flex shrink-0 items-center gap-1 text-ink-faint">
      <Download size={12} />
      {formatCount(count)}
    </span>
  );
}

export interface SkillItemProps {
  skill: SkillSummary;
  onOpen: (slug: string) => void;
}

export const SkillCard = memo(function SkillCard({ skill, onOpen }: SkillItemProps) {
  const title = skill.displayName || skill.slug;
  return (
    <button
      type="button"
      data-testid="skill-card"
      onClick={() => onOpen(skill.slug)}
      className="flex h-full w-full flex-col gap-2 rounded-card border border-line bg-surface/60 p-3 text-left transition-colors hover:border-primary/50 hover:bg-hover"
    >
      <div className="flex w-full min-w-0 items-center gap-2">
        <SkillIcon />
        <span className="min-w-0 flex-1 truncate text-sm font-semibold text-ink">{title}</span>
        <VersionBadge version={skill.version} />
      </div>
      <p className="line-clamp-2 min-h-[2.5em] text-xs leading-[1.25em] text-ink-muted">{skill.summary ?? ""}</p>
      <div className="mt-auto flex w-full min-w-0 items-center gap-3 text-[11px] text-ink-faint">
        {skill.author && <span className="min-w-0 truncate">{skill.author}</span>}
        <span className="ml-auto" />
        <Downloads count={skill.downloadCount} />
      </div>
    </button>
  );
});

export const SkillListRow = memo(function SkillListRow({ skill, onOpen }: SkillItemProps) {
  const title = skill.displayName || skill.slug;
  return (
    <button
      type="button"
      data-testid="skill-row"
      onClick={() => onOpen(skill.slug)}
      className="flex w-full min-w-0 items-center gap-3 rounded-lg border border-line bg-surface/60 px-3 py-2 text-left text-xs transition-colors hover:border-primary/50 hover:bg-hover"
    >
      <SkillIcon size={16} />
      <span className="max-w-[200px] shrink-0 truncate text-sm font-semibold text-ink">{title}</span>
      <VersionBadge version={skill.version} />
      <span className="min-w-0 flex-1 truncate text-ink-muted">{skill.summary ?? ""}</span>
      {skill.author && <span className="max-w-[100px] shrink-0 truncate text-ink-faint">{skill.author}</span>}
      <Downloads count={skill.downloadCount} />
    </button>
  );
});

export interface RiskNoticeDialogProps {
  open: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function RiskNoticeDialog({ open, onCancel, onConfirm }: RiskNoticeDialogProps) {
  const t = useT();
  const [accepted, setAccepted] = useState(false);
  const close = () => {
    setAccepted(false);
    onCancel();
  };
  return (
    <Modal open={open} onClose={close} className="w-[440px] rounded-panel border border-line bg-surface p-6" labelledBy="skill-risk-title" testId="skill-risk">
      <div className="flex items-start gap-3">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-warning/15 text-warning">
          <AlertTriangle size={20} />
        </div>
        <div className="min-w-0">
          <h2 id="skill-risk-title" className="text-base font-semibold text-ink">
            {t("skills.risk_title")}
          </h2>
          <p className="mt-2 text-sm leading-relaxed text-ink-muted">{t("skills.risk_body")}</p>
        </div>
      </div>
      <label className="mt-4 flex cursor-pointer items-center gap-2 text-sm text-ink">
        <input
          type="checkbox"
          className="size-4 shrink-0 accent-primary"
          data-testid="skill-risk-accept"
          checked={accepted}
          onChange={(e) => setAccepted(e.target.checked)}
        />
        {t("skills.risk_accept")}
      </label>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" onClick={close} className="rounded-lg border border-line px-4 py-1.5 text-sm text-ink-muted hover:bg-hover">
          {t("skills.cancel")}
        </button>
        <button
          type="button"
          data-testid="skill-risk-confirm"
          disabled={!accepted}
          onClick={() => {
            setAccepted(false);
            onConfirm();
          }}
          className="rounded-lg bg-primary-strong px-4 py-1.5 text-sm font-medium text-white hover:bg-primary-deep disabled:cursor-not-allowed disabled:opacity-40"
        >
          {t("skills.confirm_install")}
        </button>
      </div>
    </Modal>
  );
}

/** The readme as cleaned HTML; links open through the shell, never in the window. */
export function Readme({ text }: { text: string }) {
  const html = useMemo(() => renderReadme(text), [text]);
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const a = (e.target as HTMLElement).closest("a");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (href) openUrl(href).catch(() => {});
  };
  // The HTML comes from renderReadme, which removes raw HTML and cleans the
  // result against an allow-list.
  return <div className="skill-readme" data-testid="skill-readme" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
