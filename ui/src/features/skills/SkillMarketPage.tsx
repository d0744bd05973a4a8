// The skill market: browse and search the skill registry, show one skill
// with its rendered SKILL.md, and install it into the gateway's workspace
// after the risk notice. A panel of the dashboard; its state (store.ts) lives
// as long as the panel is shown.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { useNavigate } from "@/router/router";
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  AlertTriangle,
  ArrowLeft,
  ChevronDown,
  Clock,
  Download,
  ExternalLink,
  Flag,
  LayoutGrid,
  List,
  Loader2,
  Search,
  ShieldCheck,
  Sparkles,
  Star,
} from "lucide-react";
import { openUrl } from "@/bridge";
import { CUSTOMER_SERVICE } from "@/config/app-config";
import { pageSetting } from "@/config/settings";
import { useT, type MessageKey } from "@/i18n";
import { chunkRows, formatCount, gridColumns, skillPageUrl } from "./format";
import { Readme, RiskNoticeDialog, SkillCard, SkillListRow } from "./SkillViews";
import { createSkillMarketStore, installButton } from "./store";
import type { SkillDetail, SkillSummary, SortField } from "./types";

export { PAGE_SIZE, SEARCH_PAUSE_MS } from "./store";
const ROW_ESTIMATE = 120;

const SORTS: { field: SortField; key: MessageKey; Icon: typeof Download }[] = [
  { field: "downloads", key: "skills.sort_downloads", Icon: Download },
  { field: "stars", key: "skills.sort_stars", Icon: Star },
  { field: "updatedAt", key: "skills.sort_updated", Icon: Clock },
];

/** The nearest element (itself included) that scrolls vertically. */
function scrollContainerOf(el: HTMLElement | null): HTMLElement | null {
  for (let n = el; n; n = n.parentElement) {
    const oy = getComputedStyle(n).overflowY;
    if (oy === "auto" || oy === "scroll") return n;
  }
  return (document.scrollingElement as HTMLElement | null) ?? null;
}

export interface SkillMarketPageProps {
  /** Dark-theme styles of the sort menu. */
  isDark?: boolean;
}

export function SkillMarketPage({ isDark = true }: SkillMarketPageProps) {
  const t = useT();
  const navigate = useNavigate();
  // The store asks for texts and navigation when it acts: always through the latest ones.
  const page = useRef({ t, navigate });
  page.current = { t, navigate };
  const [store] = useState(() =>
    createSkillMarketStore({ t: (key) => page.current.t(key), navigate: (to) => page.current.navigate(to) }),
  );
  const s = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  const { results, query, loading, loadingMore, nextCursor, started, options, view, sortOpen, detail } = s;

  const rootRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLElement | null>(null);
  const savedScroll = useRef(0);

  // Opening: the scrolling container, then the store's first page.
  useEffect(() => {
    scrollRef.current = scrollContainerOf(rootRef.current);
    store.getState().open();
    return () => store.getState().close();
  }, [store]);

  // Further pages when the end of the results comes near.
  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (detail || typeof IntersectionObserver === "undefined" || !sentinel.current) return;
    const root = scrollRef.current && scrollRef.current !== document.scrollingElement ? scrollRef.current : null;
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && void store.getState().loadMore(), {
      root,
      rootMargin: "0px 0px 200px 0px",
    });
    io.observe(sentinel.current);
    return () => io.disconnect();
  }, [store, detail, results.length, nextCursor, loading]);

  // Closing the sort menu on a press outside it.
  const sortRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!sortOpen) return;
    const onDown = (e: MouseEvent) => {
      if (sortRef.current && !sortRef.current.contains(e.target as Node)) store.getState().closeSort();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [store, sortOpen]);

  // A detail opens at its top; back on the list, the list's place comes back.
  const openDetail = useCallback(
    (slug: string) => {
      savedScroll.current = scrollRef.current?.scrollTop ?? 0;
      void store.getState().openDetail(slug);
    },
    [store],
  );
  useLayoutEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = detail ? 0 : savedScroll.current;
  }, [detail]);

  return (
    <div ref={rootRef} className="h-full overflow-y-auto p-gap-6" data-testid="skill-market">
      {detail ? (
        <DetailView
          detail={detail}
          readme={s.readme}
          readmeLoading={s.readmeLoading}
          button={installButton(s, detail.slug)}
          onBack={s.back}
          onInstall={() => s.startInstall(detail.slug)}
          onReport={() => s.reportSkill(detail.slug)}
        />
      ) : (
        <>
          <header className="mb-4">
            <h1 className="text-lg font-semibold text-ink">{t("skills.title")}</h1>
            <p className="mt-0.5 text-xs text-ink-muted">{t("skills.desc")}</p>
          </header>
          <div className="mb-4 flex flex-wrap items-center gap-2">
            <label className="flex min-w-[140px] flex-1 items-center gap-2 rounded-lg border border-line bg-surface-raised/60 px-3 py-1.5">
              <Search size={14} className="shrink-0 text-ink-faint" />
              <input
                data-testid="skill-search"
                value={query}
                onChange={(e) => s.setQuery(e.target.value)}
                placeholder={t("skills.search_placeholder")}
                className="min-w-0 flex-1 bg-transparent text-sm text-ink outline-none placeholder:text-ink-faint"
              />
            </label>
            <Toggle
              on={options.highlightedOnly}
              onClass="border-amber-400/60 bg-amber-400/15 text-amber-300"
              onClick={() => s.changeOptions({ highlightedOnly: !options.highlightedOnly })}
              Icon={Sparkles}
              label={t("skills.staff_picks")}
              testId="skill-staff-picks"
            />
            <Toggle
              on={options.nonSuspiciousOnly}
              onClass="border-green-400/60 bg-green-400/15 text-green-300"
              onClick={() => s.changeOptions({ nonSuspiciousOnly: !options.nonSuspiciousOnly })}
              Icon={ShieldCheck}
              label={t("skills.clean_only")}
              testId="skill-clean-only"
            />
            <div className="relative" ref={sortRef}>
              <button
                type="button"
                data-testid="skill-sort"
                onClick={s.toggleSort}
                className="flex items-center gap-1.5 rounded-lg border border-line px-3 py-1.5 text-xs text-ink-muted hover:bg-hover"
              >
                {t(SORTS.find((s) => s.field === options.sort)!.key)}
                <ChevronDown size={12} />
              </button>
              {sortOpen && (
                <div
                  className={`absolute right-0 z-20 mt-1 w-44 overflow-hidden rounded-lg border border-line py-1 shadow-xl ${isDark ? "bg-slate-800" : "bg-white"}`}
                  data-testid="skill-sort-menu"
                >
                  {SORTS.map(({ field, key, Icon }) => (
                    <button
                      key={field}
                      type="button"
                      onClick={() => {
                        s.closeSort();
                        s.changeOptions({ sort: field });
                      }}
                      className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-xs hover:bg-hover ${field === options.sort ? "text-primary-ink" : isDark ? "text-ink-muted" : "text-slate-700"}`}
                    >
                      <Icon size={13} />
                      {t(key)}
                    </button>
                  ))}
                </div>
              )}
            </div>
            <div className="flex overflow-hidden rounded-lg border border-line">
              {(["grid", "list"] as const).map((v) => {
                const Icon = v === "grid" ? LayoutGrid : List;
                return (
                  <button
                    key={v}
                    type="button"
                    title={t(v === "grid" ? "skills.view_grid" : "skills.view_list")}
                    aria-label={t(v === "grid" ? "skills.view_grid" : "skills.view_list")}
                    onClick={() => s.setView(v)}
                    data-testid={`skill-view-${v}`}
                    className={`px-2 py-1.5 ${view === v ? "bg-primary/20 text-primary-ink" : "text-ink-faint hover:bg-hover"}`}
                  >
                    <Icon size={14} />
                  </button>
                );
              })}
            </div>
          </div>

          {loading ? (
            <div className="flex justify-center py-16 text-ink-faint" data-testid="skill-loading">
              <Loader2 className="animate-spin" size={22} />
            </div>
          ) : results.length === 0 ? (
            started && (
              <p className="py-16 text-center text-sm text-ink-faint" data-testid="skill-empty">
                {t(query !== "" ? "skills.no_results" : "skills.empty")}
              </p>
            )
          ) : view === "grid" ? (
            <SkillGrid results={results} scrollEl={() => scrollRef.current} onOpen={openDetail} />
          ) : (
            <div className="flex flex-col gap-2">
              {results.map((s) => (
                <SkillListRow key={s.slug} skill={s} onOpen={openDetail} />
              ))}
            </div>
          )}
          <div ref={sentinel} className="h-px" />
          {loadingMore && (
            <div className="flex justify-center py-4 text-ink-faint">
              <Loader2 className="animate-spin" size={18} />
            </div>
          )}
          {s.deployed === false && (
            <div className="mt-4 flex items-center gap-3 rounded-card border border-warning/40 bg-warning/10 p-4" data-testid="skill-not-deployed">
              <AlertTriangle size={18} className="shrink-0 text-warning" />
              <div className="min-w-0 flex-1">
                <p className="text-sm font-medium text-ink">{t("skills.not_deployed_title")}</p>
                <p className="text-xs text-ink-muted">{t("skills.not_deployed_desc")}</p>
              </div>
              <button
                type="button"
                onClick={() => navigate("/deploy")}
                className="shrink-0 rounded-lg bg-primary-strong px-3 py-1.5 text-xs font-medium text-white hover:bg-primary-deep"
              >
                {t("skills.go_deploy")}
              </button>
            </div>
          )}
        </>
      )}
      <RiskNoticeDialog
        open={s.riskOpen}
        onCancel={s.cancelInstall}
        onConfirm={s.confirmInstall}
      />
    </div>
  );
}

function Toggle(props: { on: boolean; onClass: string; onClick: () => void; Icon: typeof Star; label: string; testId: string }) {
  const { on, onClass, onClick, Icon, label, testId } = props;
  return (
    <button
      type="button"
      data-testid={testId}
      aria-pressed={on}
      onClick={onClick}
      className={`flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-xs transition-colors ${on ? onClass : "border-line text-ink-muted hover:bg-hover"}`}
    >
      <Icon size={13} />
      {label}
    </button>
  );
}

/** The grid, built only near the visible part of the scrolling container. */
function SkillGrid({ results, scrollEl, onOpen }: { results: SkillSummary[]; scrollEl: () => HTMLElement | null; onOpen: (slug: string) => void }) {
  const boxRef = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(() => gridColumns(boxRef.current?.clientWidth ?? 0));
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    setColumns(gridColumns(box.clientWidth));
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setColumns(gridColumns(box.clientWidth)));
    ro.observe(box);
    return () => ro.disconnect();
  }, []);
  const rows = chunkRows(results, columns);
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const box = boxRef.current;
    const scroller = scrollEl();
    if (!box || !scroller) return;
    setMargin(box.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
  }, [scrollEl, rows.length]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: scrollEl,
    estimateSize: () => ROW_ESTIMATE,
    overscan: 5,
    scrollMargin: margin,
    gap: 12,
    initialRect: { width: 0, height: 600 },
  });
  return (
    <div ref={boxRef} data-testid="skill-grid" data-columns={columns}>
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className="absolute left-0 top-0 grid w-full gap-3"
            style={{ transform: `translateY(${item.start - margin}px)`, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
          >
            {rows[item.index].map((s) => (
              <SkillCard key={s.slug} skill={s} onOpen={onOpen} />
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

function DetailView(props: {
  detail: SkillDetail;
  readme: string;
  readmeLoading: boolean;
  button: { key: MessageKey; enabled: boolean };
  onBack: () => void;
  onInstall: () => void;
  onReport: () => void;
}) {
  const t = useT();
  const { detail, readme, readmeLoading, button, onBack, onInstall, onReport } = props;
  const link = skillPageUrl(detail.tessalyUrl, pageSetting("SKILL_REGISTRY_ORIGIN"), detail.slug);
  return (
    <div className="select-text" data-testid="skill-detail">
      <button type="button" onClick={onBack} className="mb-4 flex items-center gap-1.5 text-xs text-ink-muted hover:text-ink">
        <ArrowLeft size={14} />
        {t("skills.back")}
      </button>
      <div className="flex items-start gap-4">
        <div className="min-w-0 flex-1">
          <h1 className="truncate text-xl font-semibold text-ink">{detail.displayName || detail.slug}</h1>
          {detail.summary && <p className="mt-1 text-sm text-ink-muted">{detail.summary}</p>}
          <div className="mt-2 flex flex-wrap items-center gap-2 text-xs text-ink-muted">
            {detail.author && <span>by {detail.author}</span>}
            {detail.version && <span>· v{detail.version}</span>}
            {detail.license ? (
              <span className="rounded bg-blue-500/15 px-1.5 py-0.5 text-blue-300">{detail.license}</span>
            ) : (
              <span className="flex items-center gap-1 rounded bg-yellow-500/15 px-1.5 py-0.5 text-yellow-300" data-testid="skill-no-license">
                <AlertTriangle size={11} />
                {t("skills.no_license")}
              </span>
            )}
          </div>
          <div className="mt-2 flex items-center gap-3 text-xs text-ink-faint">
            <span className="flex items-center gap-1">
              <Download size={12} />
              {formatCount(detail.downloadCount)} {t("skills.downloads")}
            </span>
            {link && (
              <button type="button" onClick={() => openUrl(link).catch(() => {})} className="flex items-center gap-1 text-primary-ink hover:underline">
                <ExternalLink size={12} />
                Tessaly
              </button>
            )}
          </div>
        </div>
        <button
          type="button"
          data-testid="skill-install"
          disabled={!button.enabled}
          onClick={onInstall}
          className="shrink-0 rounded-lg bg-gradient-to-r from-accent-from to-accent-to px-5 py-2 text-sm font-medium text-white shadow disabled:cursor-not-allowed disabled:from-slate-600 disabled:to-slate-600 disabled:opacity-70"
        >
          {t(button.key)}
        </button>
      </div>
      <div className="mt-5 rounded-card border border-line bg-surface/60 p-5">
        {readmeLoading ? (
          <div className="flex items-center gap-2 text-sm text-ink-faint">
            <Loader2 className="animate-spin" size={16} />
            {t("skills.loading_readme")}
          </div>
        ) : (
          <Readme text={readme} />
        )}
      </div>
      {CUSTOMER_SERVICE.email !== "" && (
      <button type="button" onClick={onReport} className="mt-4 flex items-center gap-1.5 text-xs text-ink-faint hover:text-danger">
        <Flag size={12} />
        {t("skills.report")}
      </button>
      )}
    </div>
  );
}
